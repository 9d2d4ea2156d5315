// The graph passes before lowering: layer normalisation recognised in the node-by-node form
// exporters write before opset 17, the shape arithmetic folded on the host, and the naming of
// the node that keeps a graph from compiling.

#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "onnx_model_builder.h"
#include "runtime/onednn/constant_rules.h"
#include "runtime/onednn/layer_norm_matching.h"
#include "runtime/onednn/network.h"

namespace {

namespace od = framescout::platform::onednn;
using fstest::OnnxModelBuilder;

// The parts of a node-by-node layer normalisation a case changes.
struct Decomposed {
    std::vector<std::int64_t> axes = {-1};
    std::int64_t keepdims = 1;
    float exponent = 2.0f;
    bool meanReadAgain = false;  // the mean is read after the normalisation too
    bool subSwapped = false;     // mean - x instead of x - mean
    std::vector<std::int64_t> scaleDims = {8};
};

std::string decomposedModel(const Decomposed& d) {
    OnnxModelBuilder m({1, 2, 4, 8}, 13);
    const std::string x = m.node("Relu", {"image"});
    const std::string mean = m.node("ReduceMean", {x});
    m.intsAttribute("axes", d.axes);
    m.intAttribute("keepdims", d.keepdims);
    const std::string diff = d.subSwapped ? m.node("Sub", {mean, x}) : m.node("Sub", {x, mean});
    const std::string var =
        m.node("ReduceMean", {m.node("Pow", {diff, m.floats({}, {d.exponent})})});
    m.intsAttribute("axes", d.axes);
    m.intAttribute("keepdims", d.keepdims);
    const std::string deviation = m.node("Sqrt", {m.node("Add", {var, m.floats({}, {1e-5f})})});
    std::int64_t count = 1;
    for (auto v : d.scaleDims) count *= v;
    std::string y = m.node("Div", {diff, deviation});
    y = m.node("Mul", {m.floats(d.scaleDims, std::vector<float>(count, 0.5f)), y});
    y = m.node("Add", {y, m.floats({8}, std::vector<float>(8, 0.25f))});
    if (d.meanReadAgain) y = m.node("Add", {y, mean});
    return m.bytes(y);
}

struct PatternCase {
    const char* what;
    Decomposed graph;
    int fused;
    std::vector<std::string> opsAfter;
};

std::vector<std::string> opsOf(const od::Graph& g) {
    std::vector<std::string> ops;
    for (const od::Node& n : g.nodes) ops.push_back(n.op);
    return ops;
}

class LayerNormPattern : public ::testing::TestWithParam<PatternCase> {};

TEST_P(LayerNormPattern, IsFusedOnlyWhenExact) {
    const PatternCase& c = GetParam();
    const std::string bytes = decomposedModel(c.graph);
    od::Graph g;
    ASSERT_EQ(od::parseModel(bytes.data(), bytes.size(), g), "");
    EXPECT_EQ(od::fuseDecomposedLayerNorms(g), c.fused);
    EXPECT_EQ(opsOf(g), c.opsAfter);
}

const std::vector<std::string> kUnfused = {"Relu", "ReduceMean", "Sub", "Pow", "ReduceMean",
                                           "Add",  "Sqrt",       "Div", "Mul", "Add"};

Decomposed with(std::function<void(Decomposed&)> change) {
    Decomposed d;
    change(d);
    return d;
}

const PatternCase kPatterns[] = {
    {"Exact", {}, 1, {"Relu", "LayerNormalization"}},
    // A scale per channel is no scale per feature: the Mul and the Add after it stay.
    {"ScalePerChannel",
     with([](Decomposed& d) {
         d.scaleDims = {2, 1, 1};
     }),
     1,
     {"Relu", "LayerNormalization", "Mul", "Add"}},
    {"MeanReadAgain", with([](Decomposed& d) { d.meanReadAgain = true; }), 0,
     [] {
         auto ops = kUnfused;
         ops.push_back("Add");
         return ops;
     }()},
    {"CubedDeviation", with([](Decomposed& d) { d.exponent = 3.0f; }), 0, kUnfused},
    {"OverTheChannels", with([](Decomposed& d) { d.axes = {1}; }), 0, kUnfused},
    {"MeanWithoutKeptAxis", with([](Decomposed& d) { d.keepdims = 0; }), 0, kUnfused},
    {"MeanMinusInput", with([](Decomposed& d) { d.subSwapped = true; }), 0, kUnfused},
};

INSTANTIATE_TEST_SUITE_P(Cases, LayerNormPattern, ::testing::ValuesIn(kPatterns),
                         [](const ::testing::TestParamInfo<PatternCase>& c) {
                             return std::string(c.param.what);
                         });

// The fused graph computes what the nodes did: a constant input row per position gives
// (x - mean) / sqrt(var + eps) * 0.5 + 0.25 along the last axis.
TEST(LayerNormPattern, FusedGraphComputesTheNodes) {
    const std::string bytes = decomposedModel({});
    const auto loaded = od::loadNetwork(bytes.data(), bytes.size());
    ASSERT_NE(loaded.network, nullptr) << loaded.error << loaded.unsupportedOperator;
    std::vector<float> x(64);
    for (std::size_t i = 0; i < x.size(); ++i) x[i] = static_cast<float>(i % 8);
    std::vector<od::NetworkOutput> outputs;
    ASSERT_EQ(loaded.network->run(x.data(), outputs), "");
    // Row 0..7: mean 3.5, variance 5.25.
    for (std::size_t i = 0; i < 64; ++i) {
        const double expected = (double(i % 8) - 3.5) / std::sqrt(5.25 + 1e-5) * 0.5 + 0.25;
        EXPECT_NEAR(outputs.at(0).values[i], expected, 1e-5) << i;
    }
}

// Folding on the host, checked value by value.
struct FoldCase {
    const char* what;
    std::function<bool(const od::Node&, od::Graph&)> rule;
    std::vector<od::Tensor> inputs;
    std::int64_t axis;
    od::Tensor expected;
};

od::Tensor ints(od::Dims dims, std::vector<std::int64_t> v) {
    return od::Tensor{std::move(dims), true, {}, std::move(v)};
}

od::Tensor floats(od::Dims dims, std::vector<float> v) {
    return od::Tensor{std::move(dims), false, std::move(v), {}};
}

class HostFolding : public ::testing::TestWithParam<FoldCase> {};

TEST_P(HostFolding, GivesTheValuesOfTheOperator) {
    const FoldCase& c = GetParam();
    od::Graph g;
    g.foldBytesLeft = 1 << 20;
    od::Node n;
    n.op = c.what;
    for (std::size_t i = 0; i < c.inputs.size(); ++i) {
        n.inputs.push_back("in" + std::to_string(i));
        g.constants[n.inputs.back()] = c.inputs[i];
    }
    n.outputs = {"out"};
    n.attributes["axis"].type = od::AttributeType::Int;
    n.attributes["axis"].i = c.axis;
    ASSERT_TRUE(c.rule(n, g));
    const od::Tensor& out = g.constants.at("out");
    EXPECT_EQ(out.dims, c.expected.dims);
    EXPECT_EQ(out.integral, c.expected.integral);
    EXPECT_EQ(out.ints, c.expected.ints);
    EXPECT_EQ(out.floats, c.expected.floats);
}

const FoldCase kFolds[] = {
    {"RangeCountingDown",
     od::constants::range,
     {ints({}, {10}), ints({}, {0}), ints({}, {-3})},
     0,
     ints({4}, {10, 7, 4, 1})},
    {"RangeEmpty",
     od::constants::range,
     {ints({}, {3}), ints({}, {3}), ints({}, {1})},
     0,
     ints({0}, {})},
    {"RangeOfFloats",
     od::constants::range,
     {floats({}, {0.5f}), floats({}, {2.0f}), floats({}, {0.5f})},
     0,
     floats({3}, {0.5f, 1.0f, 1.5f})},
    // [2, 3] along axis 1 by [-1, 0]: the last column, then the first.
    {"GatherColumns",
     od::constants::gather,
     {floats({2, 3}, {1, 2, 3, 4, 5, 6}), ints({2}, {-1, 0})},
     1,
     floats({2, 2}, {3, 1, 6, 4})},
    {"GatherRowsByScalar",
     od::constants::gather,
     {floats({2, 3}, {1, 2, 3, 4, 5, 6}), ints({}, {1})},
     0,
     floats({3}, {4, 5, 6})},
    // The middle axis: [1, 2, 2] and [1, 1, 2] give [1, 3, 2].
    {"ConcatMiddleAxis",
     od::constants::concat,
     {floats({1, 2, 2}, {1, 2, 3, 4}), floats({1, 1, 2}, {5, 6})},
     1,
     floats({1, 3, 2}, {1, 2, 3, 4, 5, 6})},
    {"ConcatLastAxis",
     od::constants::concat,
     {floats({2, 1}, {1, 2}), floats({2, 2}, {3, 4, 5, 6})},
     -1,
     floats({2, 3}, {1, 3, 4, 2, 5, 6})},
    {"EqualBroadcast",
     od::constants::equal,
     {ints({3}, {4, -1, -1}), ints({1}, {-1})},
     0,
     ints({3}, {0, 1, 1})},
    // The condition [2, 1] over x [1, 2] and a scalar y.
    {"WhereBroadcast",
     od::constants::where,
     {ints({2, 1}, {1, 0}), floats({1, 2}, {1, 2}), floats({}, {9})},
     0,
     floats({2, 2}, {1, 2, 9, 9})},
    {"ExpandOverRows",
     od::constants::expand,
     {floats({1, 2}, {1, 2}), ints({2}, {3, 1})},
     0,
     floats({3, 2}, {1, 2, 1, 2, 1, 2})},
};

INSTANTIATE_TEST_SUITE_P(Cases, HostFolding, ::testing::ValuesIn(kFolds),
                         [](const ::testing::TestParamInfo<FoldCase>& c) {
                             return std::string(c.param.what);
                         });

TEST(HostFolding, TransposeOfAConstantMovesItsValues) {
    od::Graph g;
    g.foldBytesLeft = 1 << 20;
    g.constants["w"] = floats({2, 3, 2}, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11});
    od::Node n;
    n.op = "Transpose";
    n.inputs = {"w"};
    n.outputs = {"t"};
    n.attributes["perm"].type = od::AttributeType::Ints;
    n.attributes["perm"].ints = {2, 0, 1};
    ASSERT_TRUE(od::constants::transpose(n, g));
    EXPECT_EQ(g.constants.at("t").dims, (od::Dims{2, 2, 3}));
    EXPECT_EQ(g.constants.at("t").floats,
              (std::vector<float>{0, 2, 4, 6, 8, 10, 1, 3, 5, 7, 9, 11}));
    // An axis twice is no permutation: left unfolded rather than read past the values.
    n.attributes["perm"].ints = {0, 0, 1};
    n.outputs = {"bad"};
    EXPECT_FALSE(od::constants::transpose(n, g));
}

// The operator and the node that keep a graph from compiling, whichever pass finds it.
struct NamingCase {
    const char* what;
    std::function<std::string()> model;
    const char* op;
    const char* node;
};

std::string namedErf() {
    OnnxModelBuilder m({1, 4, 4, 4});
    const std::string x = m.node("Relu", {"image"});
    const std::string out = m.node("Erf", {x});
    m.name("head/erf");
    return m.bytes(out);
}

std::string unnamedErf() {
    OnnxModelBuilder m({1, 4, 4, 4});
    return m.bytes(m.node("Erf", {m.node("Relu", {"image"})}));
}

// Where has a row, for constants: over an activation it is left to the other runtime.
std::string whereOfActivations() {
    OnnxModelBuilder m({1, 4, 4, 4});
    const std::string x = m.node("Relu", {"image"});
    const std::string out = m.node("Where", {m.ints({1}, {1}), x, m.floats({1}, {0.0f})});
    m.name("mask/where");
    return m.bytes(out);
}

// Gemm over a computed B passes the folding and is refused by the lowering.
std::string gemmOfComputedWeights() {
    OnnxModelBuilder m({1, 4, 4, 4});
    const std::string flat = m.node("Flatten", {"image"});
    const std::string out = m.node("Gemm", {flat, m.node("Transpose", {flat})});
    m.name("classifier");
    return m.bytes(out);
}

// An unnamed node is named by its place in the model, whatever was folded before it.
std::string unnamedAfterFoldedNodes() {
    OnnxModelBuilder m({1, 4, 4, 4});
    const std::string flat = m.node("Flatten", {"image"});
    const std::string weights = m.node("Identity", {m.floats({64, 64}, std::vector<float>(4096))});
    const std::string sum = m.node("Add", {m.node("Gemm", {flat, weights}), flat});
    return m.bytes(m.node("Gemm", {sum, m.node("Transpose", {sum})}));
}

// Gather copies a run of consecutive entries out of a computed value; others are left over.
std::string gatherOfScatteredEntries() {
    OnnxModelBuilder m({1, 4, 4, 4});
    const std::string out = m.node("Gather", {m.node("Relu", {"image"}), m.ints({2}, {0, 2})});
    m.intAttribute("axis", 1);
    m.name("pick");
    return m.bytes(out);
}

const NamingCase kNaming[] = {
    {"GatherOfScatteredEntries", gatherOfScatteredEntries,
     "Gather of computed or scattered indices", "pick"},
    {"UnnamedAfterFoldedNodes", unnamedAfterFoldedNodes, "Gemm with transposed or computed A or B",
     "#5"},
    {"NamedNode", namedErf, "Erf", "head/erf"},
    {"UnnamedNodeByIndex", unnamedErf, "Erf", "#1"},
    {"RowWithoutLoweringForActivations", whereOfActivations, "Where", "mask/where"},
    {"RefusedInTheLowering", gemmOfComputedWeights, "Gemm with transposed or computed A or B",
     "classifier"},
};

class UnsupportedNode : public ::testing::TestWithParam<NamingCase> {};

TEST_P(UnsupportedNode, IsNamedWithItsOperator) {
    const NamingCase& c = GetParam();
    const std::string bytes = c.model();
    const auto loaded = od::loadNetwork(bytes.data(), bytes.size());
    EXPECT_EQ(loaded.network, nullptr);
    EXPECT_EQ(loaded.error, "");
    EXPECT_EQ(loaded.unsupportedOperator, c.op);
    EXPECT_EQ(loaded.unsupportedNode, c.node);
}

INSTANTIATE_TEST_SUITE_P(Cases, UnsupportedNode, ::testing::ValuesIn(kNaming),
                         [](const ::testing::TestParamInfo<NamingCase>& c) {
                             return std::string(c.param.what);
                         });

}  // namespace
