// Compiling the folded graph into oneDNN primitives: the layouts are left to oneDNN (format
// any), weights are reordered once here, activations get slots of a per-run arena.

#include <algorithm>
#include <cfloat>
#include <functional>
#include <map>
#include <optional>
#include <set>

#include "runtime/onednn/graph_folding.h"
#include "runtime/onednn/memory_layouts.h"
#include "runtime/onednn/network_impl.h"
#include "runtime/onednn/op_geometry.h"

namespace framescout::platform::onednn {
namespace {

using dnnl::algorithm;
using dnnl::memory;
using dnnl::prop_kind;
using Tag = memory::format_tag;

memory::dims toDnnl(const Dims& d) {
    return memory::dims(d.begin(), d.end());
}

memory::desc plainDesc(const Dims& dims) {
    static const Tag tags[] = {Tag::a,    Tag::a,     Tag::ab,    Tag::abc,
                               Tag::abcd, Tag::abcde, Tag::abcdef};
    if (dims.empty()) return memory::desc({1}, memory::data_type::f32, Tag::a);
    return memory::desc(toDnnl(dims), memory::data_type::f32, tags[dims.size()]);
}

memory::desc anyDesc(const Dims& dims) {
    return memory::desc(toDnnl(dims), memory::data_type::f32, Tag::any);
}

struct Activation {
    algorithm alg;
    float alpha = 0, beta = 0;
};

// An operator the compiler could not place: its name says what (and usually why).
struct Unsupported {
    std::string what;
};

class Compiler {
 public:
    Compiler(Graph& graph, Network::Impl& net) : g_(graph), net_(net) {
        for (std::size_t i = 0; i < g_.nodes.size(); ++i) {
            for (const auto& in : g_.nodes[i].inputs) consumers_[in].push_back(i);
        }
        for (const auto& out : g_.outputNames) consumers_[out].push_back(SIZE_MAX);
    }

    std::optional<Unsupported> compile() {
        Slot input;
        input.desc = plainDesc(g_.inputDims);
        input.external = true;
        net_.inputSlot = addSlot(input);
        values_[g_.inputName] = net_.inputSlot;
        for (std::size_t i = 0; i < g_.nodes.size(); ++i) {
            if (absorbed_.count(i)) continue;
            try {
                if (auto issue = compileNode(i)) return issue;
            } catch (const dnnl::error& e) {
                return Unsupported{g_.nodes[i].op + " (" + e.what() + ")"};
            }
            if (failure_) return failure_;
        }
        for (const auto& name : g_.outputNames) {
            if (g_.isConstant(name)) return Unsupported{"constant output " + name};
            const int slot = plain(name);
            if (failure_) return failure_;
            net_.outputs.push_back({name, g_.shapes.at(name), slot});
            use(slot, static_cast<int>(net_.steps.size()));
        }
        planArena();
        if (!gatherWeights()) return Unsupported{"out of memory for the weights"};
        return std::nullopt;
    }

 private:
    int addSlot(Slot slot) {
        const int index = static_cast<int>(net_.slots.size());
        if (slot.root < 0) slot.root = index;
        net_.slots.push_back(slot);
        return index;
    }

    void use(int slot, int step) {
        Slot& root = net_.slots[net_.slots[slot].root];
        if (root.firstUse < 0) root.firstUse = step;
        root.lastUse = std::max(root.lastUse, step);
    }

    // The slot of a computed value. A constant where the compiler expects an activation
    // leaves a failure for the node and the input's slot in its place.
    int slotOf(const std::string& name) {
        const auto it = values_.find(name);
        if (it != values_.end()) return it->second;
        failure_ = Unsupported{"constant " + name + " where an activation is expected"};
        return net_.inputSlot;
    }

    const memory::desc& descOf(int slot) const { return net_.slots[slot].desc; }

    void addStep(dnnl::primitive primitive, std::vector<Arg> args, const memory::desc& scratchpad) {
        const int index = static_cast<int>(net_.steps.size());
        for (const Arg& a : args) {
            if (!a.weight) use(a.index, index);
        }
        const std::size_t bytes = scratchpad.get_size();
        net_.scratchpadBytes = std::max(net_.scratchpadBytes, bytes);
        if (bytes > 0) args.push_back({DNNL_ARG_SCRATCHPAD, false, -1});
        net_.steps.push_back({std::move(primitive), std::move(args)});
    }

    static dnnl::primitive_attr userScratchpad() {
        dnnl::primitive_attr attr;
        attr.set_scratchpad_mode(dnnl::scratchpad_mode::user);
        return attr;
    }

    // The value in the given layout: itself when its bytes already lie so, else a copy reordered
    // once into a new slot.
    int as(int slot, memory::desc desc) {
        if (descOf(slot) == desc) return slot;
        if (sameBytes(descOf(slot), desc)) return viewOf(slot, desc);
        for (const auto& [from, copy] : reordered_) {
            if (from == slot && descOf(copy) == desc) return copy;
        }
        Slot out;
        out.desc = desc;
        const int target = addSlot(out);
        reorderInto(slot, descOf(slot), target);
        reordered_.push_back({slot, target});
        return target;
    }

    // The slot's storage under another descriptor.
    int viewOf(int slot, const memory::desc& desc) {
        Slot view;
        view.desc = desc;
        view.root = net_.slots[slot].root;
        view.within = net_.slots[slot].within;
        return addSlot(view);
    }

    void reorderInto(int src, memory::desc srcView, int dst) {
        const dnnl::reorder::primitive_desc pd(net_.engine, srcView, net_.engine, descOf(dst),
                                               userScratchpad());
        addStep(dnnl::reorder(pd), {{DNNL_ARG_FROM, false, src}, {DNNL_ARG_TO, false, dst}},
                pd.scratchpad_desc());
    }

    // The named activation in dense row-major layout.
    int plain(const std::string& name) {
        const int slot = slotOf(name);
        const auto cached = plainOf_.find(slot);
        if (cached != plainOf_.end()) return cached->second;
        const int out = as(slot, plainDesc(g_.shapes.at(name)));
        plainOf_[slot] = out;
        return out;
    }

    int newValue(const std::string& name, const memory::desc& desc) {
        Slot slot;
        slot.desc = desc;
        const int index = addSlot(slot);
        values_[name] = index;
        return index;
    }

    // A constant as a read-only weight in the given layout (reordered from dense row-major).
    int weight(const std::vector<float>& values, const Dims& dims, const memory::desc& target) {
        const memory::desc source = plainDesc(dims);
        memory src(source, net_.engine, const_cast<float*>(values.data()));
        memory dst(target, net_.engine);
        if (source == target) {
            std::copy(values.begin(), values.end(), static_cast<float*>(dst.get_data_handle()));
        } else {
            dnnl::stream stream(net_.engine);
            dnnl::reorder(src, dst).execute(stream, src, dst);
            stream.wait();
        }
        net_.weights.push_back(dst);
        return static_cast<int>(net_.weights.size()) - 1;
    }

    const std::vector<float>& floatConstant(const std::string& name) {
        Tensor& t = g_.constants.at(name);
        if (t.integral) {
            t.floats.assign(t.ints.begin(), t.ints.end());
            t.ints.clear();
            t.integral = false;
        }
        return t.floats;
    }

    std::size_t onlyConsumer(const std::string& name) const {
        const auto it = consumers_.find(name);
        if (it == consumers_.end() || it->second.size() != 1) return SIZE_MAX;
        return it->second[0];
    }

    std::optional<Activation> activationOf(const Node& n) const {
        const std::string& op = n.op;
        if (op == "Relu") return Activation{algorithm::eltwise_relu};
        if (op == "LeakyRelu") {
            return Activation{algorithm::eltwise_relu, n.floatAttr("alpha", 0.01f)};
        }
        if (op == "Sigmoid") return Activation{algorithm::eltwise_logistic};
        if (op == "HardSwish") return Activation{algorithm::eltwise_hardswish};
        if (op == "Abs") return Activation{algorithm::eltwise_abs};
        if (op == "Tanh") return Activation{algorithm::eltwise_tanh};
        if (op == "Exp") return Activation{algorithm::eltwise_exp};
        if (op == "Sqrt") return Activation{algorithm::eltwise_sqrt};
        if (op == "Elu") return Activation{algorithm::eltwise_elu, n.floatAttr("alpha", 1.0f)};
        if (op == "Clip") {
            float lo = n.floatAttr("min", -FLT_MAX), hi = n.floatAttr("max", FLT_MAX);
            for (int i = 1; i <= 2; ++i) {
                if (n.input(i).empty()) continue;
                if (!g_.isConstant(n.input(i))) return std::nullopt;
                (i == 1 ? lo : hi) = static_cast<float>(g_.constants.at(n.input(i)).at(0));
            }
            return Activation{algorithm::eltwise_clip_v2, lo, hi};
        }
        return std::nullopt;
    }

    // x * sigmoid(x) spelled as a Sigmoid node and a Mul node: the Mul, or none.
    std::optional<std::size_t> siluMul(const std::string& x, std::size_t sigmoid) const {
        const Node& s = g_.nodes[sigmoid];
        if (s.op != "Sigmoid") return std::nullopt;
        const std::size_t mul = onlyConsumer(s.outputs[0]);
        if (mul == SIZE_MAX) return std::nullopt;
        const Node& m = g_.nodes[mul];
        if (m.op != "Mul" || m.inputs.size() != 2) return std::nullopt;
        const bool pair = (m.inputs[0] == x && m.inputs[1] == s.outputs[0]) ||
                          (m.inputs[1] == x && m.inputs[0] == s.outputs[0]);
        if (!pair) return std::nullopt;
        return mul;
    }

    // The activation that follows the value and can be fused into its producer: absorbs the
    // nodes it takes and renames the output to theirs.
    std::optional<Activation> fuseActivation(std::string& output) {
        const auto it = consumers_.find(output);
        if (it == consumers_.end()) return std::nullopt;
        const auto& users = it->second;
        if (users.size() == 2 && users[0] != SIZE_MAX && users[1] != SIZE_MAX) {
            for (int k = 0; k < 2; ++k) {
                const auto mul = siluMul(output, users[k]);
                if (mul && *mul == users[1 - k]) {
                    absorbed_.insert(users[k]);
                    absorbed_.insert(*mul);
                    output = g_.nodes[*mul].outputs[0];
                    return Activation{algorithm::eltwise_swish, 1.0f};
                }
            }
        }
        if (users.size() != 1 || users[0] == SIZE_MAX) return std::nullopt;
        const Node& next = g_.nodes[users[0]];
        if (siluMul(output, users[0])) return std::nullopt;
        auto act = activationOf(next);
        if (!act) return std::nullopt;
        absorbed_.insert(users[0]);
        output = next.outputs[0];
        return act;
    }

    // Whether every reader of the value wants it in dense row-major layout.
    bool readDense(const std::string& name) const {
        static const std::set<std::string> layoutOps = {
            "Reshape", "Flatten", "Transpose", "Squeeze", "Unsqueeze", "Slice", "Split"};
        const auto it = consumers_.find(name);
        if (it == consumers_.end()) return false;
        for (std::size_t user : it->second) {
            if (user != SIZE_MAX && !layoutOps.count(g_.nodes[user].op)) return false;
        }
        return true;
    }

    static dnnl::primitive_attr withActivation(const std::optional<Activation>& act) {
        dnnl::primitive_attr attr = userScratchpad();
        if (act) {
            dnnl::post_ops ops;
            ops.append_eltwise(1.0f, act->alg, act->alpha, act->beta);
            attr.set_post_ops(ops);
        }
        return attr;
    }

    std::optional<Unsupported> compileNode(std::size_t index) {
        const Node& n = g_.nodes[index];
        const std::string& op = n.op;
        if (op == "Conv") return conv(n);
        if (op == "MaxPool" || op == "AveragePool" || op == "GlobalAveragePool" ||
            op == "GlobalMaxPool") {
            return pool(n);
        }
        if (op == "Add" || op == "Sub" || op == "Mul" || op == "Div") return binary(index);
        if (op == "Concat") return concat(n);
        if (op == "Resize" || op == "Upsample") return resize(n);
        if (op == "Gemm") return gemm(n);
        if (op == "MatMul") return matmul(n);
        if (op == "Softmax") return softmax(n);
        if (op == "Transpose") return transpose(n);
        if (op == "Slice" || op == "Split") return slices(n);
        if (op == "Reshape" || op == "Flatten" || op == "Squeeze" || op == "Unsqueeze" ||
            op == "Identity" || op == "Dropout") {
            return alias(n);
        }
        if (activationOf(n) || op == "Sigmoid") return eltwise(index);
        return Unsupported{op};
    }

    std::optional<Unsupported> conv(const Node& n) {
        const Dims& x = g_.shapes.at(n.inputs[0]);
        const Tensor& w = g_.constants.at(n.inputs[1]);
        const std::int64_t group = n.intAttr("group", 1);
        Window win;
        windowOf(n, x, {w.dims[2], w.dims[3]}, false, win);
        std::string out = n.outputs[0];
        const auto act = fuseActivation(out);
        const Dims y = g_.shapes.at(n.outputs[0]);
        Dims wDims = w.dims;
        if (group > 1) {
            wDims = {group, w.dims[0] / group, w.dims[1], w.dims[2], w.dims[3]};
        }
        memory::dims dil;
        for (auto d : win.dilations) dil.push_back(d - 1);
        const memory::desc bias({y[1]}, memory::data_type::f32, Tag::any);
        // An output that is only reshaped or transposed next is written channels-last, which
        // is cheap to make dense (and what a 1 x 1 head over channels-last features gives).
        const memory::desc dst = readDense(out)
                                     ? memory::desc(toDnnl(y), memory::data_type::f32, Tag::acdb)
                                     : anyDesc(y);
        ConvLayer layer;
        layer.makeDesc = [&](const memory::desc& src, const memory::desc& to) {
            return dnnl::convolution_forward::desc(
                prop_kind::forward_inference, algorithm::convolution_direct, src, anyDesc(wDims),
                bias, to, toDnnl(win.strides), dil, toDnnl(win.padBegin), toDnnl(win.padEnd));
        };
        layer.anySrc = anyDesc(x);
        layer.dst = dst;
        layer.outDims = y;
        layer.attr = withActivation(act);
        layer.input = slotOf(n.inputs[0]);
        layer.depthwise = isDepthwise(n);
        layer.pointwise = group == 1 && w.dims[2] == 1 && w.dims[3] == 1;
        const std::size_t next = onlyConsumer(out);
        layer.feedsDepthwise = next != SIZE_MAX && isDepthwise(g_.nodes[next]);
        const int input = layer.input;
        const auto pd = convPrimitive(layer);
        const int src = as(input, pd.src_desc());
        const int weights = weight(w.floats, wDims, pd.weights_desc());
        std::vector<float> biasValues(y[1], 0.0f);
        if (!n.input(2).empty()) biasValues = floatConstant(n.input(2));
        const int b = weight(biasValues, {y[1]}, pd.bias_desc());
        const int dstSlot = newValue(out, pd.dst_desc());
        addStep(dnnl::convolution_forward(pd),
                {{DNNL_ARG_SRC, false, src},
                 {DNNL_ARG_WEIGHTS, true, weights},
                 {DNNL_ARG_BIAS, true, b},
                 {DNNL_ARG_DST, false, dstSlot}},
                pd.scratchpad_desc());
        return std::nullopt;
    }

    using ConvPd = dnnl::convolution_forward::primitive_desc;

    struct ConvLayer {
        std::function<dnnl::convolution_forward::desc(const memory::desc&, const memory::desc&)>
            makeDesc;  // from the source and destination layouts
        memory::desc anySrc, dst;
        Dims outDims;
        dnnl::primitive_attr attr;
        int input = -1;
        bool depthwise = false, pointwise = false, feedsDepthwise = false;
    };

    bool isDepthwise(const Node& n) const {
        if (n.op != "Conv") return false;
        const std::int64_t group = n.intAttr("group", 1);
        return group > 1 && group == g_.shapes.at(n.inputs[0])[1] &&
               group == g_.shapes.at(n.outputs[0])[1];
    }

    static bool isReference(const ConvPd& pd) {
        return std::string(pd.impl_info_str()).rfind("ref", 0) == 0;
    }

    // The convolution's kernel. A first layer reads the caller's planar input directly when
    // oneDNN has a real kernel for that which writes the layout the usual kernel writes, or
    // which writes channel blocks into a depthwise layer (see carriedBlocks); otherwise the
    // input (three channels) is reordered, cheaper than a reorder of the wider output.
    // Depthwise layers take the direct depthwise kernel over the brgemm one when both read and
    // write the same layouts: it runs a 112 x 112 layer in two thirds of the time and the
    // smaller ones alike.
    ConvPd convPrimitive(const ConvLayer& layer) {
        const ConvPd pd(layer.makeDesc(layer.anySrc, layer.dst), layer.attr, net_.engine);
        const memory::desc& in = descOf(layer.input);
        if (net_.slots[net_.slots[layer.input].root].external && pd.src_desc() != in) {
            const ConvPd direct(layer.makeDesc(in, layer.dst), layer.attr, net_.engine, true);
            if (direct && !isReference(direct) &&
                (sameBytes(direct.dst_desc(), pd.dst_desc()) ||
                 (layer.feedsDepthwise && channelBlocks(direct.dst_desc(), layer.outDims)))) {
                return direct;
            }
        }
        if (pd.src_desc() != in) {
            if (auto carried = carriedBlocks(layer)) return *carried;
        }
        const auto impl = [](const ConvPd& p) { return std::string(p.impl_info_str()); };
        if (!layer.depthwise || impl(pd).rfind("jit_dw:", 0) == 0) return pd;
        ConvPd search(layer.makeDesc(layer.anySrc, layer.dst), layer.attr, net_.engine);
        while (search.next_impl()) {
            if (impl(search).rfind("jit_dw:", 0) != 0) continue;
            if (search.src_desc() == pd.src_desc() && search.dst_desc() == pd.dst_desc()) {
                return search;
            }
            break;
        }
        return pd;
    }

    // The given dims in the channel-blocked layout of desc, when desc is one.
    static std::optional<memory::desc> channelBlocks(const memory::desc& desc, const Dims& dims) {
        for (const Tag tag : {Tag::aBcd16b, Tag::aBcd8b}) {
            if (desc.dims().size() == 4 &&
                desc == memory::desc(desc.dims(), memory::data_type::f32, tag)) {
                return memory::desc(toDnnl(dims), memory::data_type::f32, tag);
            }
        }
        return std::nullopt;
    }

    // A pointwise layer's in x out weights against its in x H x W input values.
    static bool weightsOutweighInput(const ConvLayer& layer) {
        const memory::dims x = layer.anySrc.dims();
        return layer.outDims[1] > x[2] * x[3];
    }

    // A depthwise or pointwise layer whose input lies in channel blocks its usual kernel does
    // not read keeps the blocks: their direct kernels run as fast on blocks as on
    // channels-last, so the depthwise-separable layers behind a first layer that writes blocks
    // (its input read planar, without a reorder) need no reorder; a 224 x 224 MobileNet runs
    // 2% faster on one thread. Except a pointwise layer with more weights than input values
    // (wide, over a small image): the brgemm kernel on channels-last streams its weights
    // better, and the reorder out of the blocks is of the smaller operand (about 1% more).
    // Any other layer, or one oneDNN has only a reference kernel for, gets its input
    // reordered to the layout of its usual kernel.
    std::optional<ConvPd> carriedBlocks(const ConvLayer& layer) {
        if (!layer.depthwise && !layer.pointwise) return std::nullopt;
        if (layer.pointwise && weightsOutweighInput(layer)) return std::nullopt;
        const memory::desc& in = descOf(layer.input);
        const auto blocks = channelBlocks(in, layer.outDims);
        if (!blocks) return std::nullopt;
        // The direct depthwise kernel only writes the layout it reads.
        const memory::desc to = layer.depthwise ? *blocks : layer.dst;
        const ConvPd pd(layer.makeDesc(in, to), layer.attr, net_.engine, true);
        if (!pd || isReference(pd)) return std::nullopt;
        return pd;
    }

    std::optional<Unsupported> pool(const Node& n) {
        const Dims& x = g_.shapes.at(n.inputs[0]);
        const Dims& y = g_.shapes.at(n.outputs[0]);
        algorithm alg = algorithm::pooling_max;
        Window win;
        if (n.op == "GlobalAveragePool" || n.op == "GlobalMaxPool") {
            win.kernel = win.strides = {x[2], x[3]};
            win.padBegin = win.padEnd = {0, 0};
            if (n.op == "GlobalAveragePool") alg = algorithm::pooling_avg_exclude_padding;
        } else {
            windowOf(n, x, n.intsAttr("kernel_shape"), n.intAttr("ceil_mode", 0) != 0, win);
            if (n.op == "AveragePool") {
                alg = n.intAttr("count_include_pad", 0) != 0
                          ? algorithm::pooling_avg_include_padding
                          : algorithm::pooling_avg_exclude_padding;
            }
        }
        const int src = slotOf(n.inputs[0]);
        const dnnl::pooling_forward::desc desc(prop_kind::forward_inference, alg, descOf(src),
                                               anyDesc(y), toDnnl(win.strides), toDnnl(win.kernel),
                                               toDnnl(win.padBegin), toDnnl(win.padEnd));
        const dnnl::pooling_forward::primitive_desc pd(desc, userScratchpad(), net_.engine);
        const int dst = newValue(n.outputs[0], pd.dst_desc());
        addStep(dnnl::pooling_forward(pd), {{DNNL_ARG_SRC, false, src}, {DNNL_ARG_DST, false, dst}},
                pd.scratchpad_desc());
        return std::nullopt;
    }

    std::optional<Unsupported> eltwise(std::size_t index) {
        const Node& n = g_.nodes[index];
        std::optional<Activation> act = activationOf(n);
        std::string out = n.outputs[0];
        if (n.op == "Sigmoid") {
            // x * sigmoid(x) in one pass.
            const auto mul = siluMul(n.inputs[0], index);
            if (mul && onlyConsumer(n.outputs[0]) == *mul) {
                act = Activation{algorithm::eltwise_swish, 1.0f};
                absorbed_.insert(*mul);
                out = g_.nodes[*mul].outputs[0];
            }
        }
        const int src = slotOf(n.inputs[0]);
        const dnnl::eltwise_forward::desc desc(prop_kind::forward_inference, act->alg, descOf(src),
                                               act->alpha, act->beta);
        const dnnl::eltwise_forward::primitive_desc pd(desc, userScratchpad(), net_.engine);
        const int dst = newValue(out, pd.dst_desc());
        addStep(dnnl::eltwise_forward(pd), {{DNNL_ARG_SRC, false, src}, {DNNL_ARG_DST, false, dst}},
                pd.scratchpad_desc());
        return std::nullopt;
    }

    // A binary operand: an activation's slot, or a constant as a weight, as a dense array of
    // the output's rank.
    Arg operand(const std::string& name, std::size_t rank, const memory::desc* layout) {
        Dims dims = g_.shapes.count(name) ? g_.shapes.at(name) : g_.constants.at(name).dims;
        while (dims.size() < rank) dims.insert(dims.begin(), 1);
        if (g_.isConstant(name)) {
            return {DNNL_ARG_SRC_1, true, weight(floatConstant(name), dims, plainDesc(dims))};
        }
        const int slot = slotOf(name);
        if (layout != nullptr) return {DNNL_ARG_SRC_1, false, as(slot, *layout)};
        const int dense = plain(name);
        if (g_.shapes.at(name).size() == rank) return {DNNL_ARG_SRC_1, false, dense};
        return {DNNL_ARG_SRC_1, false, viewOf(dense, plainDesc(dims))};
    }

    std::optional<Unsupported> binary(std::size_t index) {
        const Node& n = g_.nodes[index];
        const Dims& y = g_.shapes.at(n.outputs[0]);
        std::string a = n.inputs[0], b = n.inputs[1];
        auto dimsOf = [&](const std::string& v) {
            return g_.shapes.count(v) ? g_.shapes.at(v) : g_.constants.at(v).dims;
        };
        const bool commutes = n.op == "Add" || n.op == "Mul";
        if (dimsOf(a) != y || g_.isConstant(a)) {
            if (!commutes || dimsOf(b) != y || g_.isConstant(b)) {
                return Unsupported{n.op + " whose first operand is broadcast or constant"};
            }
            std::swap(a, b);
        }
        const algorithm alg = n.op == "Add"   ? algorithm::binary_add
                              : n.op == "Sub" ? algorithm::binary_sub
                              : n.op == "Mul" ? algorithm::binary_mul
                                              : algorithm::binary_div;
        std::string out = n.outputs[0];
        const auto act = fuseActivation(out);
        // Same-shaped activations share a layout; a broadcast operand is read dense.
        int src0 = slotOf(a);
        const bool sameShape = !g_.isConstant(b) && dimsOf(b) == y;
        Arg src1 = operand(b, y.size(), sameShape ? &descOf(src0) : nullptr);
        std::optional<dnnl::binary::primitive_desc> pd;
        try {
            pd.emplace(dnnl::binary::desc(alg, descOf(src0), src1Desc(src1), anyDesc(y)),
                       withActivation(act), net_.engine);
        } catch (const dnnl::error&) {
            src0 = plain(a);
            if (sameShape) src1 = operand(b, y.size(), &descOf(src0));
            pd.emplace(dnnl::binary::desc(alg, descOf(src0), src1Desc(src1), anyDesc(y)),
                       withActivation(act), net_.engine);
        }
        const int dst = newValue(out, pd->dst_desc());
        addStep(dnnl::binary(*pd),
                {{DNNL_ARG_SRC_0, false, src0}, src1, {DNNL_ARG_DST, false, dst}},
                pd->scratchpad_desc());
        return std::nullopt;
    }

    memory::desc src1Desc(const Arg& arg) const {
        return arg.weight ? net_.weights[arg.index].get_desc() : descOf(arg.index);
    }

    std::optional<Unsupported> concat(const Node& n) {
        std::int64_t axis = n.intAttr("axis", 0);
        normaliseAxis(axis, g_.shapes.at(n.outputs[0]).size());
        if (concatInPlace(n, axis)) return std::nullopt;
        std::vector<memory::desc> descs;
        std::vector<Arg> args;
        for (std::size_t i = 0; i < n.inputs.size(); ++i) {
            const std::string& in = n.inputs[i];
            // A constant part would be a weight copied in on every run: rare enough in the
            // heads this runtime serves to be left to the other runtime.
            if (g_.isConstant(in)) return Unsupported{"Concat of a constant"};
            Arg arg{DNNL_ARG_MULTIPLE_SRC + static_cast<int>(i), false, slotOf(in)};
            descs.push_back(descOf(arg.index));
            args.push_back(arg);
        }
        const dnnl::concat::primitive_desc pd(static_cast<int>(axis), descs, net_.engine,
                                              userScratchpad());
        const int dst = newValue(n.outputs[0], pd.dst_desc());
        args.push_back({DNNL_ARG_DST, false, dst});
        addStep(dnnl::concat(pd), args, pd.scratchpad_desc());
        return std::nullopt;
    }

    // The storage of each part (a dense value alone in its storage) becomes its place in the
    // output's when every part is one contiguous block there (all dimensions before the axis
    // are 1): the producers then write the output and nothing is copied.
    bool concatInPlace(const Node& n, std::int64_t axis) {
        const Dims& y = g_.shapes.at(n.outputs[0]);
        for (std::int64_t i = 0; i < axis; ++i) {
            if (y[i] != 1) return false;
        }
        std::vector<int> roots;
        for (const std::string& in : n.inputs) {
            const auto it = values_.find(in);
            if (it == values_.end()) return false;
            const Slot& part = net_.slots[it->second];
            const Slot& root = net_.slots[part.root];
            if (root.external || part.within != 0 || root.desc.get_size() != part.desc.get_size() ||
                !sameBytes(part.desc, plainDesc(g_.shapes.at(in))) ||
                std::count(roots.begin(), roots.end(), part.root) != 0) {
                return false;
            }
            roots.push_back(part.root);
        }
        Slot whole;
        whole.desc = plainDesc(y);
        const int out = addSlot(whole);
        std::size_t at = 0;
        for (const int root : roots) {
            const Slot moved = net_.slots[root];
            if (moved.firstUse >= 0) {
                use(out, moved.firstUse);
                use(out, moved.lastUse);
            }
            for (Slot& s : net_.slots) {
                if (s.root != root) continue;
                s.root = out;
                s.within += at;
            }
            at += moved.desc.get_size();
        }
        values_[n.outputs[0]] = out;
        plainOf_[out] = out;
        return true;
    }

    std::optional<Unsupported> resize(const Node& n) {
        const Dims& x = g_.shapes.at(n.inputs[0]);
        const Dims& y = g_.shapes.at(n.outputs[0]);
        const std::string mode = n.stringAttr("mode", "nearest");
        const bool modern = n.op == "Resize" && g_.opset >= 11;
        const std::string coords =
            modern ? n.stringAttr("coordinate_transformation_mode", "half_pixel") : "asymmetric";
        algorithm alg;
        if (mode == "nearest") {
            // oneDNN picks round((d + 0.5) / s - 0.5): for whole scale factors that is both
            // floor(d / s) and half-pixel rounding.
            const std::string rounding =
                modern ? n.stringAttr("nearest_mode", "round_prefer_floor") : "floor";
            const bool whole = y[2] % x[2] == 0 && y[3] % x[3] == 0;
            const bool matches = (coords == "asymmetric" && rounding == "floor") ||
                                 (coords == "half_pixel" && rounding != "floor");
            if (!whole || !matches) return Unsupported{n.op + " nearest " + coords};
            alg = algorithm::resampling_nearest;
        } else if (mode == "linear") {
            if (coords != "half_pixel" && coords != "pytorch_half_pixel") {
                return Unsupported{n.op + " linear " + coords};
            }
            alg = algorithm::resampling_linear;
        } else {
            return Unsupported{n.op + " " + mode};
        }
        const int src = slotOf(n.inputs[0]);
        const dnnl::resampling_forward::desc desc(prop_kind::forward_inference, alg, descOf(src),
                                                  anyDesc(y));
        const dnnl::resampling_forward::primitive_desc pd(desc, userScratchpad(), net_.engine);
        const int dst = newValue(n.outputs[0], pd.dst_desc());
        addStep(dnnl::resampling_forward(pd),
                {{DNNL_ARG_SRC, false, src}, {DNNL_ARG_DST, false, dst}}, pd.scratchpad_desc());
        return std::nullopt;
    }

    std::optional<Unsupported> gemm(const Node& n) {
        if (n.intAttr("transA", 0) != 0 || !g_.isConstant(n.input(1))) {
            return Unsupported{"Gemm with transposed or computed A or B"};
        }
        const Dims& y = g_.shapes.at(n.outputs[0]);
        const std::int64_t k = g_.shapes.at(n.inputs[0])[1], cols = y[1];
        const float alpha = n.floatAttr("alpha", 1.0f), beta = n.floatAttr("beta", 1.0f);
        const bool transB = n.intAttr("transB", 0) != 0;
        std::vector<float> w(cols * k);
        const std::vector<float>& bv = floatConstant(n.input(1));
        for (std::int64_t o = 0; o < cols; ++o) {
            for (std::int64_t i = 0; i < k; ++i) {
                w[o * k + i] = alpha * (transB ? bv[o * k + i] : bv[i * cols + o]);
            }
        }
        std::vector<float> bias(cols, 0.0f);
        if (!n.input(2).empty()) {
            if (!g_.isConstant(n.input(2))) return Unsupported{"Gemm with a computed C"};
            const std::vector<float>& c = floatConstant(n.input(2));
            if (c.size() != 1 && c.size() != static_cast<std::size_t>(cols)) {
                return Unsupported{"Gemm with a C of full shape"};
            }
            for (std::int64_t o = 0; o < cols; ++o) bias[o] = beta * c[c.size() == 1 ? 0 : o];
        }
        std::string out = n.outputs[0];
        const auto act = fuseActivation(out);
        const Dims x = g_.shapes.at(n.inputs[0]);
        const dnnl::inner_product_forward::desc desc(
            prop_kind::forward_inference, plainDesc(x), anyDesc({cols, k}),
            memory::desc({cols}, memory::data_type::f32, Tag::any), plainDesc(y));
        const dnnl::inner_product_forward::primitive_desc pd(desc, withActivation(act),
                                                             net_.engine);
        const int src = plain(n.inputs[0]);
        const int weights = weight(w, {cols, k}, pd.weights_desc());
        const int bb = weight(bias, {cols}, pd.bias_desc());
        const int dst = newValue(out, pd.dst_desc());
        addStep(dnnl::inner_product_forward(pd),
                {{DNNL_ARG_SRC, false, src},
                 {DNNL_ARG_WEIGHTS, true, weights},
                 {DNNL_ARG_BIAS, true, bb},
                 {DNNL_ARG_DST, false, dst}},
                pd.scratchpad_desc());
        return std::nullopt;
    }

    std::optional<Unsupported> matmul(const Node& n) {
        const Dims& y = g_.shapes.at(n.outputs[0]);
        auto operandDesc = [&](const std::string& name, Arg& arg, int key) {
            Dims d = g_.shapes.count(name) ? g_.shapes.at(name) : g_.constants.at(name).dims;
            while (d.size() < y.size()) d.insert(d.begin(), 1);
            arg.key = key;
            if (g_.isConstant(name)) {
                arg.weight = true;
                arg.index = weight(floatConstant(name), d, plainDesc(d));
            } else {
                const int dense = plain(name);
                arg.index =
                    g_.shapes.at(name).size() == y.size() ? dense : viewOf(dense, plainDesc(d));
            }
            return plainDesc(d);
        };
        Arg a, b;
        const memory::desc ad = operandDesc(n.inputs[0], a, DNNL_ARG_SRC);
        const memory::desc bd = operandDesc(n.inputs[1], b, DNNL_ARG_WEIGHTS);
        std::string out = n.outputs[0];
        const auto act = fuseActivation(out);
        const dnnl::matmul::desc desc(ad, bd, plainDesc(y));
        const dnnl::matmul::primitive_desc pd(desc, withActivation(act), net_.engine);
        const int dst = newValue(out, pd.dst_desc());
        addStep(dnnl::matmul(pd), {a, b, {DNNL_ARG_DST, false, dst}}, pd.scratchpad_desc());
        return std::nullopt;
    }

    std::optional<Unsupported> softmax(const Node& n) {
        const Dims& x = g_.shapes.at(n.inputs[0]);
        const bool coerced = g_.opset < 13;
        std::int64_t axis = n.intAttr("axis", coerced ? 1 : -1);
        if (!normaliseAxis(axis, x.size())) return Unsupported{"Softmax axis"};
        // Up to opset 12 the input is read as 2-D: [product before axis, product from axis].
        Dims view = x;
        if (coerced) {
            const std::int64_t head = elementCount(Dims(x.begin(), x.begin() + axis));
            view = {head, elementCount(x) / head};
            axis = 1;
        }
        const int src = viewOf(plain(n.inputs[0]), plainDesc(view));
        const dnnl::softmax_forward::desc desc(prop_kind::forward_inference, plainDesc(view),
                                               static_cast<int>(axis));
        const dnnl::softmax_forward::primitive_desc pd(desc, userScratchpad(), net_.engine);
        Slot outSlot;
        outSlot.desc = plainDesc(view);
        const int dst = addSlot(outSlot);
        addStep(dnnl::softmax_forward(pd), {{DNNL_ARG_SRC, false, src}, {DNNL_ARG_DST, false, dst}},
                pd.scratchpad_desc());
        aliasValue(n.outputs[0], dst);
        return std::nullopt;
    }

    // A new name for the same dense storage under the output's own shape.
    void aliasValue(const std::string& name, int dense) {
        const int slot = viewOf(dense, plainDesc(g_.shapes.at(name)));
        values_[name] = slot;
        plainOf_[slot] = slot;
    }

    // The value under a strided view of its source's bytes instead of a dense copy: when the
    // view is dense anyway, or when only other layout operators read it (a head's Reshape and
    // Transpose of a channels-last convolution output move no element). Other readers get
    // plain layouts, which every kernel reads well.
    bool aliasStrided(const std::string& name, int src, const memory::desc& view) {
        const memory::desc dense = plainDesc(g_.shapes.at(name));
        if (sameBytes(view, dense)) {
            aliasValue(name, viewOf(src, dense));
            return true;
        }
        if (!isStrided(view) || !readDense(name)) return false;
        values_[name] = viewOf(src, view);
        return true;
    }

    std::optional<Unsupported> alias(const Node& n) {
        const int src = slotOf(n.inputs[0]);
        const auto view = reshapedView(descOf(src), g_.shapes.at(n.outputs[0]));
        if (view && aliasStrided(n.outputs[0], src, *view)) return std::nullopt;
        aliasValue(n.outputs[0], plain(n.inputs[0]));
        return std::nullopt;
    }

    std::optional<Unsupported> transpose(const Node& n) {
        const Dims& x = g_.shapes.at(n.inputs[0]);
        Dims perm = n.intsAttr("perm");
        if (perm.empty()) {
            for (std::size_t i = x.size(); i-- > 0;) perm.push_back(static_cast<std::int64_t>(i));
        }
        // Input axis perm[i] becomes output axis i.
        std::vector<int> moves(x.size());
        for (std::size_t i = 0; i < perm.size(); ++i) moves[perm[i]] = static_cast<int>(i);
        const int strided = slotOf(n.inputs[0]);
        if (isStrided(descOf(strided)) &&
            aliasStrided(n.outputs[0], strided, descOf(strided).permute_axes(moves))) {
            return std::nullopt;
        }
        const int src = plain(n.inputs[0]);
        const memory::desc view = descOf(src).permute_axes(moves);
        const int dst = newValue(n.outputs[0], plainDesc(g_.shapes.at(n.outputs[0])));
        plainOf_[dst] = dst;
        reorderInto(src, view, dst);
        return std::nullopt;
    }

    std::optional<Unsupported> slices(const Node& n) {
        const Dims& x = g_.shapes.at(n.inputs[0]);
        const int src = plain(n.inputs[0]);
        Dims offset(x.size(), 0);
        std::int64_t axis = n.op == "Split" ? n.intAttr("axis", 0) : 0;
        normaliseAxis(axis, x.size());
        for (const std::string& out : n.outputs) {
            const Dims& y = g_.shapes.at(out);
            if (n.op == "Slice") offset = sliceStarts(n, x);
            const memory::desc view = descOf(src).submemory_desc(toDnnl(y), toDnnl(offset));
            const int dst = newValue(out, plainDesc(y));
            plainOf_[dst] = dst;
            reorderInto(src, view, dst);
            offset[axis] += y[axis];
        }
        return std::nullopt;
    }

    Dims sliceStarts(const Node& n, const Dims& x) {
        Dims starts, axes;
        if (n.has("starts")) {
            starts = n.intsAttr("starts");
            axes = n.intsAttr("axes");
        } else {
            for (std::size_t i = 0; i < g_.constants.at(n.input(1)).size(); ++i) {
                starts.push_back(static_cast<std::int64_t>(g_.constants.at(n.input(1)).at(i)));
            }
            if (!n.input(3).empty()) {
                const Tensor& t = g_.constants.at(n.input(3));
                for (std::size_t i = 0; i < t.size(); ++i) {
                    axes.push_back(static_cast<std::int64_t>(t.at(i)));
                }
            }
        }
        Dims offset(x.size(), 0);
        for (std::size_t i = 0; i < starts.size(); ++i) {
            std::int64_t a = axes.empty() ? static_cast<std::int64_t>(i) : axes[i];
            normaliseAxis(a, x.size());
            std::int64_t s = starts[i] < 0 ? starts[i] + x[a] : starts[i];
            offset[a] = std::clamp<std::int64_t>(s, 0, x[a]);
        }
        return offset;
    }

    // Every weight moved into one block, which large pages can back.
    bool gatherWeights() {
        std::size_t total = 0;
        for (const memory& w : net_.weights) total += (w.get_desc().get_size() + 63) / 64 * 64;
        net_.weightBlock = allocateBlock(total);
        if (!net_.weightBlock) return false;
        char* at = net_.weightBlock.get();
        for (memory& w : net_.weights) {
            const std::size_t bytes = w.get_desc().get_size();
            std::copy_n(static_cast<const char*>(w.get_data_handle()), bytes, at);
            w = memory(w.get_desc(), net_.engine, at);
            at += (bytes + 63) / 64 * 64;
        }
        return true;
    }

    // Greedy first fit of every root slot's bytes over its live range of steps.
    void planArena() {
        struct Placed {
            std::size_t begin, end;
            int first, last;
        };
        std::vector<Placed> placed;
        std::vector<int> order;
        for (int i = 0; i < static_cast<int>(net_.slots.size()); ++i) {
            const Slot& s = net_.slots[i];
            if (s.root == i && !s.external && s.firstUse >= 0) order.push_back(i);
        }
        std::sort(order.begin(), order.end(), [&](int a, int b) {
            return net_.slots[a].desc.get_size() > net_.slots[b].desc.get_size();
        });
        const std::size_t align = 64;
        for (int i : order) {
            Slot& s = net_.slots[i];
            const std::size_t size = (s.desc.get_size() + align - 1) / align * align;
            std::vector<std::pair<std::size_t, std::size_t>> busy;
            for (const Placed& p : placed) {
                if (p.first <= s.lastUse && s.firstUse <= p.last) busy.push_back({p.begin, p.end});
            }
            std::sort(busy.begin(), busy.end());
            std::size_t at = 0;
            for (const auto& [b, e] : busy) {
                if (at + size <= b) break;
                at = std::max(at, e);
            }
            s.offset = at;
            placed.push_back({at, at + size, s.firstUse, s.lastUse});
            net_.arenaBytes = std::max(net_.arenaBytes, at + size);
        }
        // Views take their root's place.
        for (Slot& s : net_.slots) s.offset = net_.slots[s.root].offset + s.within;
    }

    Graph& g_;
    Network::Impl& net_;
    std::map<std::string, std::vector<std::size_t>> consumers_;
    std::map<std::string, int> values_;
    std::map<int, int> plainOf_;
    std::vector<std::pair<int, int>> reordered_;  // (value, its copy in another layout)
    std::set<std::size_t> absorbed_;
    std::optional<Unsupported> failure_;
};

}  // namespace

LoadResult loadNetwork(const void* bytes, std::size_t size) {
    LoadResult result;
    Graph graph;
    result.error = parseModel(bytes, size, graph);
    if (!result.error.empty()) return result;
    const GraphIssue issue = foldConstantsAndInferShapes(graph);
    if (!issue.ok()) {
        result.unsupportedOperator = issue.unsupportedOperator;
        result.error = issue.error;
        return result;
    }
    foldInputScaling(graph);
    auto impl = std::make_unique<Network::Impl>();
    impl->inputName = graph.inputName;
    impl->inputDims = graph.inputDims;
    impl->outputNames = graph.outputNames;
    try {
        Compiler compiler(graph, *impl);
        if (auto unsupported = compiler.compile()) {
            result.unsupportedOperator = unsupported->what;
            return result;
        }
    } catch (const dnnl::error& e) {
        result.unsupportedOperator = std::string("oneDNN: ") + e.what();
        return result;
    }
    result.network = std::make_shared<const Network>(std::move(impl));
    return result;
}

}  // namespace framescout::platform::onednn
