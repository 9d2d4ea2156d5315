// A convolution's bias must hold one float per output channel: folding an input shift into
// it writes every channel's value, and the compiled convolution reads as many.

#include <gtest/gtest.h>

#include "onnx_model_builder.h"
#include "runtime/onednn/fusion.h"
#include "runtime/onednn/network.h"

namespace {

using framescout::platform::onednn::Graph;
using framescout::platform::onednn::loadNetwork;
using framescout::platform::onednn::Node;
using framescout::platform::onednn::Tensor;

struct BiasCase {
    const char* what;
    Tensor bias;
    bool folds;
};

// image [1, 2, 4, 4] - shift -> 1 x 1 Conv with three output channels and the given bias.
Graph shiftedConv(const Tensor& bias) {
    Graph g;
    g.opset = 11;
    g.inputName = "image";
    g.inputDims = {1, 2, 4, 4};
    g.shapes["image"] = g.inputDims;
    g.shapes["shifted"] = g.inputDims;
    g.shapes["out"] = {1, 3, 4, 4};
    g.outputNames = {"out"};
    g.constants["shift"] = Tensor{{1, 2, 1, 1}, false, {0.5f, -1.0f}, {}};
    g.constants["w"] = Tensor{{3, 2, 1, 1}, false, {1, 2, 3, 4, 5, 6}, {}};
    g.constants["b"] = bias;
    Node sub;
    sub.op = "Sub";
    sub.inputs = {"image", "shift"};
    sub.outputs = {"shifted"};
    Node conv;
    conv.op = "Conv";
    conv.inputs = {"shifted", "w", "b"};
    conv.outputs = {"out"};
    g.nodes = {sub, conv};
    return g;
}

TEST(InputScalingFold, TakesOnlyABiasOfOneFloatPerOutputChannel) {
    const BiasCase cases[] = {
        {"one float per channel", Tensor{{3}, false, {0.1f, 0.2f, 0.3f}, {}}, true},
        {"short", Tensor{{2}, false, {0.1f, 0.2f}, {}}, false},
        {"long", Tensor{{4}, false, {0.1f, 0.2f, 0.3f, 0.4f}, {}}, false},
        {"integral", Tensor{{3}, true, {}, {1, 2, 3}}, false},
    };
    for (const BiasCase& c : cases) {
        Graph g = shiftedConv(c.bias);
        foldInputScaling(g);
        const Node& conv = g.nodes.back();
        EXPECT_EQ(g.nodes.size(), c.folds ? 1u : 2u) << c.what;
        EXPECT_EQ(conv.inputs[0], c.folds ? "image" : "shifted") << c.what;
        if (c.folds) {
            // Each output channel's shift: -(w[o][0] * 0.5 + w[o][1] * -1).
            const Tensor& b = g.constants.at(conv.inputs[2]);
            ASSERT_EQ(b.floats.size(), 3u);
            EXPECT_FLOAT_EQ(b.floats[0], 0.1f - (1 * 0.5f - 2));
            EXPECT_FLOAT_EQ(b.floats[2], 0.3f - (5 * 0.5f - 6));
        } else {
            EXPECT_EQ(conv.inputs[2], "b") << c.what;
        }
    }
}

// A model whose Conv bias has fewer values than output channels, with and without an input
// shift in front, is refused before anything reads the missing values.
TEST(ConvBias, OfTheWrongLengthIsRefused) {
    for (const bool shifted : {false, true}) {
        fstest::OnnxModelBuilder m({1, 2, 4, 4});
        std::string x = "image";
        if (shifted) x = m.node("Sub", {x, m.floats({1, 2, 1, 1}, {0.5f, -1.0f})});
        const std::string w = m.floats({3, 2, 1, 1}, {1, 2, 3, 4, 5, 6});
        const std::string out = m.node("Conv", {x, w, m.floats({2}, {0.1f, 0.2f})});
        m.intsAttribute("kernel_shape", {1, 1});
        const std::string bytes = m.bytes(out);
        const auto loaded = loadNetwork(bytes.data(), bytes.size());
        EXPECT_EQ(loaded.network, nullptr) << "shifted " << shifted;
        EXPECT_NE(loaded.error.find("bias"), std::string::npos) << loaded.error;
    }
}

}  // namespace
