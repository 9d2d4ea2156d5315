// An activation behind reshapes and transposes of a convolution's output is run by the
// convolution as a post-op, and stays a step of its own wherever moving it would change what
// another reader sees. The values are checked by the operator graphs (conv_fused_*,
// yolo_head_sigmoid_after_transpose, mul_swish_after_transpose).

#include <algorithm>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "onnx_model_builder.h"
#include "runtime/onednn/network.h"

namespace {

namespace od = framescout::platform::onednn;
using fstest::OnnxModelBuilder;

// A 1 x 1 convolution of the [1, 2, 4, 4] image to 6 channels.
std::string conv6(OnnxModelBuilder& m) {
    std::vector<float> w(12);
    for (std::size_t i = 0; i < w.size(); ++i) w[i] = 0.1f * static_cast<float>(i) - 0.5f;
    const std::string out = m.node("Conv", {"image", m.floats({6, 2, 1, 1}, w)});
    m.intsAttribute("kernel_shape", {1, 1});
    return out;
}

std::string reshaped(OnnxModelBuilder& m, const std::string& x) {
    return m.node("Reshape", {x, m.ints({3}, {1, 6, 16})});
}

std::string transposed(OnnxModelBuilder& m, const std::string& x) {
    const std::string out = m.node("Transpose", {x});
    m.intsAttribute("perm", {0, 2, 1});
    return out;
}

struct HoistCase {
    const char* what;
    std::function<std::string(OnnxModelBuilder&)> body;  // the output's name
    std::size_t eltwiseSteps;                            // steps left to eltwise primitives
    std::size_t outputValues = 96;
};

void PrintTo(const HoistCase& c, std::ostream* os) {
    *os << c.what;
}

class ActivationHoisting : public ::testing::TestWithParam<HoistCase> {};

TEST_P(ActivationHoisting, LeavesEltwiseStepsOnlyWhereItMustNotMove) {
    const HoistCase& c = GetParam();
    OnnxModelBuilder m({1, 2, 4, 4}, 13);
    const std::string bytes = m.bytes(c.body(m));
    const auto loaded = od::loadNetwork(bytes.data(), bytes.size());
    ASSERT_NE(loaded.network, nullptr) << loaded.error << loaded.unsupportedOperator;
    const auto kernels = loaded.network->kernels();
    const auto eltwise = std::count_if(kernels.begin(), kernels.end(),
                                       [](const od::KernelUse& k) { return k.kind == "eltwise"; });
    EXPECT_EQ(static_cast<std::size_t>(eltwise), c.eltwiseSteps);
    std::vector<float> input(32, 0.25f);
    std::vector<od::NetworkOutput> outputs;
    ASSERT_EQ(loaded.network->run(input.data(), outputs), "");
    ASSERT_EQ(outputs.size(), 1u);
    EXPECT_EQ(outputs[0].values.size(), c.outputValues);
}

std::vector<HoistCase> hoistCases() {
    return {HoistCase{"sigmoid after reshape and transpose",
                      [](OnnxModelBuilder& m) {
                          return m.node("Sigmoid", {transposed(m, reshaped(m, conv6(m)))});
                      },
                      0},
            HoistCase{"relu after flatten of a sum",
                      [](OnnxModelBuilder& m) {
                          const std::string sum = m.node("Add", {conv6(m), conv6(m)});
                          return m.node("Relu", {m.node("Flatten", {sum})});
                      },
                      0},
            // x * sigmoid(x): the Sigmoid's input is read by the Mul too.
            HoistCase{"swish of a transposed value",
                      [](OnnxModelBuilder& m) {
                          const std::string rows = transposed(m, reshaped(m, conv6(m)));
                          return m.node("Mul", {rows, m.node("Sigmoid", {rows})});
                      },
                      1},
            // The reshaped value is read by both activations: neither may change it.
            HoistCase{"two activations of one reshape",
                      [](OnnxModelBuilder& m) {
                          const std::string r = reshaped(m, conv6(m));
                          return m.node("Add", {m.node("Sigmoid", {r}), m.node("Tanh", {r})});
                      },
                      2},
            // A Slice keeps only some elements: the activation stays after it.
            HoistCase{"sigmoid after a slice",
                      [](OnnxModelBuilder& m) {
                          const std::string s = m.node(
                              "Slice",
                              {conv6(m), m.ints({1}, {0}), m.ints({1}, {2}), m.ints({1}, {1})});
                          return m.node("Sigmoid", {m.node("Reshape", {s, m.ints({2}, {1, 32})})});
                      },
                      1, 32}};
}

INSTANTIATE_TEST_SUITE_P(Cases, ActivationHoisting, ::testing::ValuesIn(hoistCases()),
                         [](const ::testing::TestParamInfo<HoistCase>& hoist) {
                             std::string name = hoist.param.what;
                             std::replace(name.begin(), name.end(), ' ', '_');
                             return name;
                         });

}  // namespace
