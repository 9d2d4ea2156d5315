// BatchNormalization and zero Pad folded into the window operator next to them exactly where
// the result stays the same: on the generated graphs, the nodes left after folding; and the
// ReLU a normalisation left standing takes in. (That the values stay the same is checked by
// the operator graphs against OpenCV.)

#include <algorithm>
#include <fstream>
#include <iterator>

#include <gtest/gtest.h>

#include "runtime/onednn/fusion.h"
#include "runtime/onednn/graph_folding.h"
#include "runtime/onednn/graph_validation.h"

namespace onednn = framescout::platform::onednn;

namespace {

onednn::Graph foldedGraph(const std::string& name) {
    std::ifstream in(std::string(FS_OP_GRAPHS_DIR) + "/" + name + ".onnx", std::ios::binary);
    const std::vector<char> bytes((std::istreambuf_iterator<char>(in)), {});
    onednn::Graph g;
    EXPECT_EQ(onednn::parseModel(bytes.data(), bytes.size(), g), "") << name;
    EXPECT_TRUE(onednn::validateGraph(g).ok()) << name;
    EXPECT_TRUE(onednn::foldConstantsAndInferShapes(g).ok()) << name;
    onednn::foldIntoWindows(g);
    return g;
}

std::size_t countOf(const onednn::Graph& g, const std::string& op) {
    return std::count_if(g.nodes.begin(), g.nodes.end(),
                         [&](const onednn::Node& n) { return n.op == op; });
}

struct FoldCase {
    const char* graph;
    const char* op;
    bool folded;
};

TEST(WindowFolding, FoldsOnlyWhereTheResultStaysTheSame) {
    const FoldCase cases[] = {
        {"batchnorm_folded_into_conv", "BatchNormalization", true},
        {"batchnorm_folded_conv_without_bias", "BatchNormalization", true},
        {"batchnorm_of_the_input", "BatchNormalization", false},
        // The convolution's output is read by an Add as well.
        {"batchnorm_conv_read_twice", "BatchNormalization", false},
        {"pad_zero_into_conv", "Pad", true},
        {"pad_zero_into_conv_and_avgpool", "Pad", true},
        {"pad_zero_into_avgpool", "Pad", true},
        {"pad_zero_into_maxpool_after_relu", "Pad", true},
        {"pad_zero_into_maxpool_after_relu6", "Pad", true},
        // The pool's own padding is left out of the count, the Pad's zeros are counted.
        {"pad_zero_avgpool_own_pads", "Pad", false},
        // Max pooling ignores padding: zeros would win over negative values.
        {"pad_zero_maxpool_over_negatives", "Pad", false},
        {"pad_constant_value_every_axis", "Pad", false},
        {"pad_reflect_widths", "Pad", false},
        // Every Pad before a strided convolution and every BatchNormalization after one.
        {"converted_classifier_unfolded", "Pad", true},
        {"converted_classifier_unfolded", "BatchNormalization", true},
    };
    for (const FoldCase& c : cases) {
        const onednn::Graph g = foldedGraph(c.graph);
        EXPECT_EQ(countOf(g, c.op), c.folded ? 0u : 1u) << c.graph;
    }
}

// The Pad's widths join the convolution's own: [1, 1, 0, 0] and a Pad of rows 1 before, 2 after
// and columns 0 before, 1 after make [2, 1, 2, 1].
TEST(WindowFolding, AddsThePadToTheConvolutionsPadding) {
    const onednn::Graph g = foldedGraph("pad_zero_into_conv");
    const auto conv = std::find_if(g.nodes.begin(), g.nodes.end(),
                                   [](const onednn::Node& n) { return n.op == "Conv"; });
    ASSERT_NE(conv, g.nodes.end());
    EXPECT_EQ(conv->intsAttr("pads"), (onednn::Dims{2, 1, 2, 1}));
    EXPECT_EQ(conv->inputs[0], g.inputName);
}

// A normalisation no convolution took in applies the ReLU after it, when the ReLU is the only
// reader of its result.
TEST(NormalizationFusion, TakesTheReluOnlyWhenItIsTheSoleReader) {
    const struct {
        const char* graph;
        bool fused;
    } cases[] = {{"batchnorm_relu_of_concat", true}, {"batchnorm_relu_read_twice", false}};
    for (const auto& c : cases) {
        const onednn::Graph g = foldedGraph(c.graph);
        const onednn::FusionPlan plan = onednn::fuseActivations(g);
        const auto bn = std::find_if(g.nodes.begin(), g.nodes.end(), [](const onednn::Node& n) {
            return n.op == "BatchNormalization";
        });
        const auto relu = std::find_if(g.nodes.begin(), g.nodes.end(),
                                       [](const onednn::Node& n) { return n.op == "Relu"; });
        ASSERT_NE(bn, g.nodes.end()) << c.graph;
        ASSERT_NE(relu, g.nodes.end()) << c.graph;
        const auto fused = plan.fused.find(static_cast<std::size_t>(bn - g.nodes.begin()));
        EXPECT_EQ(fused != plan.fused.end(), c.fused) << c.graph;
        EXPECT_EQ(plan.absorbed.count(static_cast<std::size_t>(relu - g.nodes.begin())) == 1,
                  c.fused)
            << c.graph;
        if (c.fused && fused != plan.fused.end()) {
            ASSERT_TRUE(fused->second.activation.has_value());
            EXPECT_EQ(fused->second.activation->alg, dnnl::algorithm::eltwise_relu);
            EXPECT_EQ(fused->second.output, relu->outputs[0]);
        }
    }
}

}  // namespace
