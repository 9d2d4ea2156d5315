// Each budget a model is held to, from both sides: a graph just over it is refused with the
// node and the rule, one at it (or a real model's layer) loads. Refusals are errors, never an
// unsupported operator: no other runtime is asked to run a model over a budget.

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "onnx_model_builder.h"
#include "runtime/onednn/network.h"

namespace {

using framescout::platform::onednn::loadNetwork;
using fstest::OnnxModelBuilder;

struct BudgetCase {
    const char* what;                    // the test's name
    std::function<std::string()> model;  // serialised
    const char* refusal;                 // part of the error; "" when the model loads
};

// The stem of a 640 x 640 detector: the largest activation of yolov5s (32 x 320 x 320), SiLU.
std::string detectorStem() {
    OnnxModelBuilder m({1, 3, 640, 640});
    const std::string conv =
        m.node("Conv", {"image", m.floats({32, 3, 6, 6}, std::vector<float>(32 * 3 * 36, 0.01f))});
    m.intsAttribute("kernel_shape", {6, 6});
    m.intsAttribute("strides", {2, 2});
    m.intsAttribute("pads", {2, 2, 2, 2});
    return m.bytes(m.node("Mul", {conv, m.node("Sigmoid", {conv})}));
}

// [1, 2, 64, 64] resized to [1, 2, 4096, width].
std::string resizedTo(float widthScale) {
    OnnxModelBuilder m({1, 2, 64, 64});
    return m.bytes(m.node(
        "Resize", {"image", m.floats({0}, {}), m.floats({4}, {1.0f, 1.0f, 64.0f, widthScale})}));
}

// count 1 x 3 convolutions one after the other over a [1, 1, 2, width] input, as wide out as in.
std::string convsOfWidth(std::int64_t width, int count = 1) {
    OnnxModelBuilder m({1, 1, 2, width});
    std::string x = "image";
    for (int i = 0; i < count; ++i) {
        x = m.node("Conv", {x, m.floats({1, 1, 1, 3}, {1.0f, 1.0f, 1.0f})});
        m.intsAttribute("kernel_shape", {1, 3});
        m.intsAttribute("pads", {0, 1, 0, 1});
    }
    return m.bytes(x);
}

// A 1 x 2 max pooling of stride 2: 16384 wide out of 32768 in.
std::string poolHalvingWidth() {
    OnnxModelBuilder m({1, 1, 2, 32768});
    const std::string out = m.node("MaxPool", {"image"});
    m.intsAttribute("kernel_shape", {1, 2});
    m.intsAttribute("strides", {1, 2});
    return m.bytes(out);
}

// [4096, inner] x [inner, 4096]: 4096 x 4096 x inner multiply-accumulates.
std::string matMulOfInner(std::int64_t inner) {
    OnnxModelBuilder m({1, 1, 4096, inner});
    const std::string transposed = m.node("Transpose", {"image"});
    m.intsAttribute("perm", {0, 1, 3, 2});
    return m.bytes(m.node("MatMul", {"image", transposed}));
}

// Convolutions that all read one folded 1 MiB weight: each keeps a copy in its own layout.
std::string convsSharingAWeight(int convs) {
    OnnxModelBuilder m({1, 1024, 4, 4});
    const std::string weight = m.node("ConstantOfShape", {m.ints({4}, {16, 1024, 4, 4})});
    m.floatTensorAttribute("value", {0.01f});
    std::vector<std::string> outs;
    for (int i = 0; i < convs; ++i) {
        outs.push_back(m.node("Conv", {"image", weight}));
        m.intsAttribute("kernel_shape", {4, 4});
    }
    const std::string out = m.node("Concat", outs);
    m.intAttribute("axis", 1);
    return m.bytes(out);
}

// Graph outputs of 2^25 values (128 MiB) each, all live at the end of a run.
std::string largeOutputs(int count) {
    OnnxModelBuilder m({1, 8, 2048, 2048});
    for (int i = 1; i < count; ++i) m.output(m.node("Relu", {"image"}));
    return m.bytes(m.node("Relu", {"image"}));
}

const BudgetCase kCases[] = {
    {"DetectorStemAt640", detectorStem, ""},
    {"ActivationAtItsBudget", [] { return resizedTo(64.0f); }, ""},
    {"ActivationJustOver", [] { return resizedTo(64.015625f); },
     "(Resize): activation over the budget"},
    {"ConvAtTheWidestWindow", [] { return convsOfWidth(16384); }, ""},
    {"ConvOneWider", [] { return convsOfWidth(16385); }, "(Conv): a window over more than 16384"},
    {"PoolOverAWiderInput", poolHalvingWidth, "(MaxPool): a window over more than 16384"},
    {"WindowsAtTheirTotal", [] { return convsOfWidth(16384, 2); }, ""},
    {"WindowsOverTheirTotal", [] { return convsOfWidth(10923, 3); },
     "(Conv): windows over the budget"},
    {"MultiplyAccumulatesAtTheirBudget", [] { return matMulOfInner(4096); }, ""},
    {"MultiplyAccumulatesJustOver", [] { return matMulOfInner(4097); },
     "(MatMul): multiply-accumulates over the budget"},
    {"SixtyMiBOfWeights", [] { return convsSharingAWeight(60); }, ""},
    {"SixtyFiveMiBOfWeights", [] { return convsSharingAWeight(65); }, "weights over the budget"},
    {"SevenLargeOutputs", [] { return largeOutputs(7); }, ""},
    {"NineLargeOutputs", [] { return largeOutputs(9); }, "arena of"},
};

class GraphBudget : public ::testing::TestWithParam<BudgetCase> {};

TEST_P(GraphBudget, HoldsFromBothSides) {
    const BudgetCase& c = GetParam();
    const std::string bytes = c.model();
    const auto loaded = loadNetwork(bytes.data(), bytes.size());
    EXPECT_EQ(loaded.unsupportedOperator, "");
    if (std::string(c.refusal).empty()) {
        EXPECT_NE(loaded.network, nullptr) << loaded.error;
    } else {
        EXPECT_EQ(loaded.network, nullptr);
        EXPECT_NE(loaded.error.find(c.refusal), std::string::npos) << loaded.error;
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, GraphBudget, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<BudgetCase>& c) {
                             return std::string(c.param.what);
                         });

}  // namespace
