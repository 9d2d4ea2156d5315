// Dense operators: Gemm as an inner product over constant weights, MatMul.

#include "runtime/onednn/lowerings.h"

namespace framescout::platform::onednn {
namespace {

using dnnl::memory;
using dnnl::prop_kind;

// B as the inner product's [cols, k] weights, alpha applied.
std::vector<float> gemmWeights(Lowering& l, const Node& n, std::int64_t cols, std::int64_t k) {
    const float alpha = n.floatAttr("alpha", 1.0f);
    const bool transB = n.intAttr("transB", 0) != 0;
    std::vector<float> w(cols * k);
    const std::vector<float>& bv = l.floatConstant(n.input(1));
    for (std::int64_t o = 0; o < cols; ++o) {
        for (std::int64_t i = 0; i < k; ++i) {
            w[o * k + i] = alpha * (transB ? bv[o * k + i] : bv[i * cols + o]);
        }
    }
    return w;
}

// C as the inner product's bias, beta applied; empty when C is not one the bias can hold.
std::optional<std::vector<float>> gemmBias(Lowering& l, const Node& n, std::int64_t cols,
                                           std::string& why) {
    std::vector<float> bias(cols, 0.0f);
    if (n.input(2).empty()) return bias;
    if (!l.graph.isConstant(n.input(2))) {
        why = "Gemm with a computed C";
        return std::nullopt;
    }
    const float beta = n.floatAttr("beta", 1.0f);
    const std::vector<float>& c = l.floatConstant(n.input(2));
    if (c.size() != 1 && c.size() != static_cast<std::size_t>(cols)) {
        why = "Gemm with a C of full shape";
        return std::nullopt;
    }
    for (std::int64_t o = 0; o < cols; ++o) bias[o] = beta * c[c.size() == 1 ? 0 : o];
    return bias;
}

// The rows [rows, k] read as a channels-last image of k channels, rows high and one pixel wide:
// the same bytes; likewise the output.
memory::desc rowsAsPixels(std::int64_t rows, std::int64_t channels) {
    return memory::desc({1, channels, rows, 1}, memory::data_type::f32, memory::format_tag::acdb);
}

// A product of rows by constant weights, and the bias added to every row (none when empty).
struct LinearLayer {
    std::int64_t rows = 0, k = 0, cols = 0;
    std::vector<float> weights;  // [cols, k]
    std::vector<float> bias;
};

// Without AVX-512, oneDNN's matmul and inner product are its gemm, which packs the whole weight
// matrix again on every run: with a transformer's 197 rows that is about a tenth of the
// product. Its 1 x 1 convolution reads weights blocked once at load, and takes the rows as they
// lie. Taken only when it runs a vectorised 1 x 1 kernel; a gemm-based or reference one is no
// better.
bool linearAsPointwise(Lowering& l, const Node& n, const FusedNode& fused,
                       const LinearLayer& layer) {
    // A few rows (a classifier's head) run gemm's matrix-vector path, which packs nothing.
    if (layer.rows < 8) return false;
    const memory::desc src = rowsAsPixels(layer.rows, layer.k);
    const memory::desc dst = rowsAsPixels(layer.rows, layer.cols);
    const memory::desc weightsAny = anyDesc({layer.cols, layer.k, 1, 1});
    const memory::desc biasAny({layer.cols}, memory::data_type::f32, Tag::any);
    const auto desc = layer.bias.empty()
                          ? dnnl::convolution_forward::desc(
                                prop_kind::forward_inference, dnnl::algorithm::convolution_direct,
                                src, weightsAny, dst, {1, 1}, {0, 0}, {0, 0})
                          : dnnl::convolution_forward::desc(
                                prop_kind::forward_inference, dnnl::algorithm::convolution_direct,
                                src, weightsAny, biasAny, dst, {1, 1}, {0, 0}, {0, 0});
    const dnnl::convolution_forward::primitive_desc pd(
        desc, Lowering::withActivation(fused.activation), l.net.engine, true);
    if (!pd || std::string(pd.impl_info_str()).find("jit_1x1") == std::string::npos) return false;
    std::vector<Arg> args{
        {DNNL_ARG_SRC, false, l.viewOf(l.plain(n.inputs[0]), src)},
        {DNNL_ARG_WEIGHTS, true,
         l.weight(layer.weights, {layer.cols, layer.k, 1, 1}, pd.weights_desc())}};
    if (!layer.bias.empty()) {
        args.push_back({DNNL_ARG_BIAS, true, l.weight(layer.bias, {layer.cols}, pd.bias_desc())});
    }
    const int out = l.newValue(fused.output, plainDesc(l.graph.shapes.at(n.outputs[0])));
    l.markPlain(out);
    args.push_back({DNNL_ARG_DST, false, l.viewOf(out, dst)});
    l.addStep(dnnl::convolution_forward(pd), args, pd.scratchpad_desc());
    return true;
}

// Whether oneDNN multiplies by its gemm here (no AVX-512).
template <class PrimitiveDesc>
bool runsGemm(const PrimitiveDesc& pd) {
    const std::string impl = pd.impl_info_str();
    return impl.rfind("gemm", 0) == 0 || impl.find(":gemm") != std::string::npos;
}

}  // namespace

LowerResult lowerGemm(Lowering& l, std::size_t index) {
    const Node& n = l.graph.nodes[index];
    if (n.intAttr("transA", 0) != 0 || !l.graph.isConstant(n.input(1))) {
        return Unsupported{"Gemm with transposed or computed A or B"};
    }
    const Dims& y = l.graph.shapes.at(n.outputs[0]);
    const Dims x = l.graph.shapes.at(n.inputs[0]);
    const std::int64_t k = x[1], cols = y[1];
    const std::vector<float> w = gemmWeights(l, n, cols, k);
    std::string why;
    const auto bias = gemmBias(l, n, cols, why);
    if (!bias) return Unsupported{why};
    const FusedNode fused = l.fused(index);
    const dnnl::inner_product_forward::desc desc(
        prop_kind::forward_inference, plainDesc(x), anyDesc({cols, k}),
        memory::desc({cols}, memory::data_type::f32, Tag::any), plainDesc(y));
    const dnnl::inner_product_forward::primitive_desc pd(
        desc, Lowering::withActivation(fused.activation), l.net.engine);
    if (runsGemm(pd) && linearAsPointwise(l, n, fused, {x[0], k, cols, w, *bias})) {
        return std::nullopt;
    }
    const int src = l.plain(n.inputs[0]);
    const int weights = l.weight(w, {cols, k}, pd.weights_desc());
    const int bb = l.weight(*bias, {cols}, pd.bias_desc());
    const int dst = l.newValue(fused.output, pd.dst_desc());
    l.addStep(dnnl::inner_product_forward(pd),
              {{DNNL_ARG_SRC, false, src},
               {DNNL_ARG_WEIGHTS, true, weights},
               {DNNL_ARG_BIAS, true, bb},
               {DNNL_ARG_DST, false, dst}},
              pd.scratchpad_desc());
    return std::nullopt;
}

namespace {

// A MatMul operand as a dense array of the output's rank: a constant as a weight, an
// activation as its dense slot (viewed with leading ones).
memory::desc matmulOperand(Lowering& l, const std::string& name, std::size_t rank, Arg& arg,
                           int key) {
    Dims d = l.dimsOf(name);
    while (d.size() < rank) d.insert(d.begin(), 1);
    arg.key = key;
    if (l.graph.isConstant(name)) {
        arg.weight = true;
        arg.index = l.weight(l.floatConstant(name), d, plainDesc(d));
    } else {
        const int dense = l.plain(name);
        arg.index = l.graph.shapes.at(name).size() == rank ? dense : l.viewOf(dense, plainDesc(d));
    }
    return plainDesc(d);
}

// An activation times a constant matrix (a linear layer) as one product of every row of the
// activation, [rows, k] x [k, n]: the activation's leading dims and its row dim lie one after
// the other in its dense bytes, and so do the output's. Batched instead, a sequence-first
// attention input ([197, 1, 768]) made 197 products of one row each, 60 times slower. The
// weight is left to the primitive's choice of layout and reordered into it once.
LowerResult linearMatMul(Lowering& l, const Node& n, std::size_t index) {
    const Dims& y = l.graph.shapes.at(n.outputs[0]);
    const Dims w = l.dimsOf(n.inputs[1]);
    const std::int64_t k = w[0], cols = w[1];
    const std::int64_t rows = elementCount(y) / cols;
    const FusedNode fused = l.fused(index);
    const memory::desc ad = plainDesc({rows, k});
    const dnnl::matmul::desc desc(ad, anyDesc({k, cols}), plainDesc({rows, cols}));
    const dnnl::matmul::primitive_desc pd(desc, Lowering::withActivation(fused.activation),
                                          l.net.engine);
    if (runsGemm(pd)) {
        // The constant is [k, cols]; the layer's weights are [cols, k].
        LinearLayer layer{
            rows, k, cols, std::vector<float>(static_cast<std::size_t>(k * cols)), {}};
        const std::vector<float>& b = l.floatConstant(n.inputs[1]);
        for (std::int64_t o = 0; o < cols; ++o) {
            for (std::int64_t i = 0; i < k; ++i) layer.weights[o * k + i] = b[i * cols + o];
        }
        if (linearAsPointwise(l, n, fused, layer)) return std::nullopt;
    }
    const int a = l.viewOf(l.plain(n.inputs[0]), ad);
    const int weights = l.weight(l.floatConstant(n.inputs[1]), w, pd.weights_desc());
    const int dst = l.newValue(fused.output, plainDesc(y));
    l.markPlain(dst);
    l.addStep(dnnl::matmul(pd),
              {{DNNL_ARG_SRC, false, a},
               {DNNL_ARG_WEIGHTS, true, weights},
               {DNNL_ARG_DST, false, l.viewOf(dst, pd.dst_desc())}},
              pd.scratchpad_desc());
    return std::nullopt;
}

}  // namespace

LowerResult lowerMatMul(Lowering& l, std::size_t index) {
    const Node& n = l.graph.nodes[index];
    const Dims& y = l.graph.shapes.at(n.outputs[0]);
    if (l.graph.isConstant(n.inputs[1]) && l.dimsOf(n.inputs[1]).size() == 2 &&
        !l.graph.isConstant(n.inputs[0]) && l.graph.shapes.at(n.inputs[0]).size() == y.size()) {
        return linearMatMul(l, n, index);
    }
    Arg a, b;
    const memory::desc ad = matmulOperand(l, n.inputs[0], y.size(), a, DNNL_ARG_SRC);
    const memory::desc bd = matmulOperand(l, n.inputs[1], y.size(), b, DNNL_ARG_WEIGHTS);
    const FusedNode fused = l.fused(index);
    const dnnl::matmul::desc desc(ad, bd, plainDesc(y));
    const dnnl::matmul::primitive_desc pd(desc, Lowering::withActivation(fused.activation),
                                          l.net.engine);
    const int dst = l.newValue(fused.output, pd.dst_desc());
    l.addStep(dnnl::matmul(pd), {a, b, {DNNL_ARG_DST, false, dst}}, pd.scratchpad_desc());
    return std::nullopt;
}

}  // namespace framescout::platform::onednn
