// Hand-made graphs that once killed or corrupted the host process, or made it allocate
// gigabytes: each is refused before anything is folded or compiled, with the node and the
// rule named, and never handed on as merely unsupported (which would try the other runtime).

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "onnx_model_builder.h"
#include "runtime/onednn/network.h"

namespace {

using framescout::platform::onednn::checkModel;
using framescout::platform::onednn::loadNetwork;
using framescout::platform::onednn::NetworkOutput;
using fstest::OnnxModelBuilder;

struct HostileCase {
    const char* what;                    // the test's name
    std::function<std::string()> model;  // serialised
    const char* refusal;                 // part of the error
};

std::string identityWithoutInput() {
    OnnxModelBuilder m({1, 4, 4, 4});
    m.node("Identity", {});
    m.name("stem");
    return m.bytes(m.node("Add", {"image", "v1"}));
}

std::string addOfOneConstant() {
    OnnxModelBuilder m({1, 4, 4, 4});
    return m.bytes(m.node("Add", {"image", m.node("Add", {m.floats({1}, {2.0f})})}));
}

std::string emptySliceFlattened() {
    OnnxModelBuilder m({1, 4, 4, 4}, 10);
    const std::string slice =
        m.node("Slice", {"image", m.ints({1}, {1}), m.ints({1}, {1}), m.ints({1}, {1})});
    return m.bytes(m.node("Flatten", {slice}));
}

std::string emptySplitFlattened() {
    OnnxModelBuilder m({1, 4, 4, 4});
    m.node("Split", {"image"}, {"none", "all"});
    m.intAttribute("axis", 1);
    m.intsAttribute("split", {0, 4});
    return m.bytes(m.node("Flatten", {"none"}));
}

std::string externalWeights() {
    OnnxModelBuilder m({1, 4, 4, 4});
    const std::string out = m.node("Conv", {"image", m.externalFloats({2, 4, 1, 1}, "w.bin")});
    m.intsAttribute("kernel_shape", {1, 1});
    return m.bytes(out);
}

std::string hugeUnusedFill() {
    OnnxModelBuilder m({1, 4, 4, 4});
    m.node("ConstantOfShape", {m.ints({1}, {std::int64_t{1} << 30})});
    m.floatTensorAttribute("value", {1.0f});
    return m.bytes(m.node("Relu", {"image"}));
}

std::string hugeActivation() {
    OnnxModelBuilder m({1, 4, 4, 4});
    return m.bytes(
        m.node("Resize", {"image", m.floats({0}, {}), m.floats({4}, {1.0f, 1.0f, 1e6f, 1e6f})}));
}

// Seventeen activations of 2^25 values each: each within its budget, together over theirs.
std::string manyLargeActivations() {
    OnnxModelBuilder m({1, 4, 4, 4});
    std::string x =
        m.node("Resize", {"image", m.floats({0}, {}), m.floats({4}, {1.0f, 1.0f, 1024, 512})});
    for (int i = 0; i < 16; ++i) x = m.node("Relu", {x});
    return m.bytes(x);
}

std::string futureOpset() {
    OnnxModelBuilder m({1, 4, 4, 4}, 99);
    return m.bytes(m.node("Relu", {"image"}));
}

std::string undefinedInput() {
    OnnxModelBuilder m({1, 4, 4, 4});
    return m.bytes(m.node("Add", {"image", "nowhere"}));
}

std::string definedTwice() {
    OnnxModelBuilder m({1, 4, 4, 4});
    m.node("Relu", {"image"}, {"twice"});
    m.node("Sigmoid", {"image"}, {"twice"});
    return m.bytes(m.node("Relu", {"twice"}));
}

std::string cycle() {
    OnnxModelBuilder m({1, 4, 4, 4});
    m.node("Add", {"image", "b"}, {"a"});
    m.node("Relu", {"a"}, {"b"});
    return m.bytes(m.node("Relu", {"b"}));
}

std::string unsupportedReadingUndefined() {
    OnnxModelBuilder m({1, 4, 4, 4});
    return m.bytes(m.node("LRN", {"nowhere"}));
}

// Pads as an input (opset 11): widths of 64 bits would overflow the output's dims.
std::string padBeyond32Bits() {
    OnnxModelBuilder m({1, 4, 4, 4});
    const std::int64_t wide = std::int64_t{1} << 62;
    return m.bytes(m.node("Pad", {"image", m.ints({8}, {0, 0, wide, 0, 0, 0, wide, 0})}));
}

// Within range, but 2^31 rows of output: the activation budget refuses it before the fill.
std::string padOverTheBudget() {
    OnnxModelBuilder m({1, 4, 4, 4});
    return m.bytes(m.node("Pad", {"image", m.ints({8}, {0, 0, INT32_MAX, 0, 0, 0, 0, 0})}));
}

// Reflection mirrors the inside without its edge: a side of 4 reflects at most 3.
std::string reflectWiderThanTheInput() {
    OnnxModelBuilder m({1, 4, 4, 4});
    const std::string out = m.node("Pad", {"image", m.ints({8}, {0, 0, 0, 4, 0, 0, 0, 0})});
    m.stringAttribute("mode", "reflect");
    return m.bytes(out);
}

// Scale, shift, mean and variance hold one value per channel of the input.
std::string batchNormalizationShortStatistics() {
    OnnxModelBuilder m({1, 4, 4, 4});
    const std::string three = m.floats({3}, {1.0f, 1.0f, 1.0f});
    return m.bytes(m.node("BatchNormalization", {"image", three, three, three, three}));
}

std::string hardSigmoidAlphaAsInteger() {
    OnnxModelBuilder m({1, 4, 4, 4});
    const std::string out = m.node("HardSigmoid", {"image"});
    m.intAttribute("alpha", 1);
    return m.bytes(out);
}

std::string batchNormalizationWithoutStatistics() {
    OnnxModelBuilder m({1, 4, 4, 4});
    const std::string four = m.floats({4}, {1.0f, 1.0f, 1.0f, 1.0f});
    return m.bytes(m.node("BatchNormalization", {"image", four, four}));
}

std::string reduceAxisOutOfRange() {
    OnnxModelBuilder m({1, 4, 4, 4});
    const std::string out = m.node("ReduceMean", {"image"});
    m.intsAttribute("axes", {4});
    return m.bytes(out);
}

std::string shortInitializer() {
    OnnxModelBuilder m({1, 4, 4, 4});
    return m.bytes(m.node("Add", {"image", m.floats({1, 4, 1, 1}, {1.0f, 2.0f, 3.0f})}));
}

std::string attributeOfAnotherType() {
    OnnxModelBuilder m({1, 4, 4, 4});
    const std::string out =
        m.node("Conv", {"image", m.floats({2, 4, 1, 1}, std::vector<float>(8))});
    m.intAttribute("kernel_shape", 1);
    return m.bytes(out);
}

std::string nodeWithoutOperator() {
    OnnxModelBuilder m({1, 4, 4, 4});
    return m.bytes(m.node("", {"image"}));
}

// group * the weights' channels overflows 64 bits.
std::string convGroupBeyond32Bits() {
    OnnxModelBuilder m({1, 4, 4, 4});
    const std::string weights = m.floats({4, 4, 1, 1}, std::vector<float>(16));
    const std::string out = m.node("Conv", {"image", weights});
    m.intAttribute("group", INT64_MAX);
    return m.bytes(out);
}

// No values, so the huge dims beside the zero passed as an empty tensor.
std::string emptyConstantWithHugeDims() {
    OnnxModelBuilder m({1, 4, 4, 4});
    return m.bytes(m.node("Add", {"image", m.floats({0, INT64_MAX, 4}, {})}));
}

// The plain layouts the lowering writes end at rank 6.
std::string rankSevenActivation() {
    OnnxModelBuilder m({1, 4, 4, 4});
    const std::string out = m.node("Unsqueeze", {"image"});
    m.intsAttribute("axes", {0, 1, 2});
    return m.bytes(out);
}

// Shape arithmetic whose folded value would be gigabytes.
std::string hugeRange() {
    OnnxModelBuilder m({1, 4, 4, 4}, 13);
    m.node("Range", {m.ints({}, {0}), m.ints({}, {std::int64_t{1} << 40}), m.ints({}, {1})});
    return m.bytes(m.node("Relu", {"image"}));
}

std::string hugeExpand() {
    OnnxModelBuilder m({1, 4, 4, 4}, 13);
    m.node("Expand", {m.floats({1}, {1.0f}), m.ints({2}, {1 << 20, 1 << 20})});
    return m.bytes(m.node("Relu", {"image"}));
}

// Three scale values for rows of four.
std::string layerNormScaleOfAnotherShape() {
    OnnxModelBuilder m({1, 4, 4, 4}, 17);
    return m.bytes(m.node("LayerNormalization", {"image", m.floats({3}, {1, 1, 1})}));
}

// Sizes whose sum overflows 64 bits and wraps around to the axis (2^64 + 4).
std::string splitSizesThatOverflow() {
    OnnxModelBuilder m({1, 4, 4, 4}, 13);
    const std::int64_t third = 6148914691236517206;
    m.node("Split", {"image", m.ints({3}, {third, third, third + 2})}, {"a", "b", "c"});
    m.intAttribute("axis", 1);
    return m.bytes(m.node("Relu", {"a"}));
}

// Parts of 3 and 1 channels joined along the batch axis: the output was sized by the first part
// and the producers wrote the second over its end.
std::string concatPartsDifferOffTheAxis() {
    OnnxModelBuilder m({1, 4, 4, 4});
    m.node("Split", {"image"}, {"three", "one"});
    m.intAttribute("axis", 1);
    m.intsAttribute("split", {3, 1});
    const std::string out = m.node("Concat", {"one", "three"});
    m.intAttribute("axis", 0);
    return m.bytes(out);
}

const HostileCase kCases[] = {
    {"HugeRange", hugeRange, "(Range): folded constants over the budget"},
    {"HugeExpand", hugeExpand, "(Expand): folded constants over the budget"},
    {"LayerNormScaleOfAnotherShape", layerNormScaleOfAnotherShape,
     "(LayerNormalization): scale or bias of another shape"},
    {"IdentityWithoutInput", identityWithoutInput, "node stem (Identity): 0 inputs"},
    {"AddOfOneConstant", addOfOneConstant, "(Add): 1 inputs"},
    {"EmptySliceFlattened", emptySliceFlattened, "(Slice): an activation with a dimension"},
    {"EmptySplitFlattened", emptySplitFlattened, "(Split): an activation with a dimension"},
    {"ExternalWeights", externalWeights, "external data"},
    {"HugeUnusedFill", hugeUnusedFill, "(ConstantOfShape): folded constants over the budget"},
    {"HugeActivation", hugeActivation, "(Resize): activation over the budget"},
    {"ManyLargeActivations", manyLargeActivations, "(Relu): activations over the budget"},
    {"FutureOpset", futureOpset, "opset 99"},
    {"UndefinedInput", undefinedInput, "reads nowhere before it is defined"},
    {"DefinedTwice", definedTwice, "(Sigmoid): defines twice again"},
    {"Cycle", cycle, "(Add): reads b before it is defined"},
    {"UnknownOperatorReadingNothing", unsupportedReadingUndefined, "(LRN): reads nowhere"},
    {"ConcatPartsDifferOffTheAxis", concatPartsDifferOffTheAxis,
     "(Concat): inputs differ off the axis"},
    {"SplitSizesThatOverflow", splitSizesThatOverflow, "(Split): split sizes do not add up"},
    {"PadBeyond32Bits", padBeyond32Bits, "(Pad): pads out of range"},
    {"PadOverTheBudget", padOverTheBudget, "(Pad): activation over the budget"},
    {"ReflectWiderThanTheInput", reflectWiderThanTheInput, "(Pad): reflect pad wider"},
    {"BatchNormalizationShortStatistics", batchNormalizationShortStatistics,
     "(BatchNormalization): statistics of the wrong length"},
    {"HardSigmoidAlphaAsInteger", hardSigmoidAlphaAsInteger,
     "(HardSigmoid): attribute alpha of another type"},
    {"BatchNormalizationWithoutStatistics", batchNormalizationWithoutStatistics,
     "(BatchNormalization): 3 inputs"},
    {"ReduceAxisOutOfRange", reduceAxisOutOfRange, "(ReduceMean): axes out of range"},
    {"InitializerShortOfItsDims", shortInitializer, "3 values for 4 elements"},
    {"KernelShapeAsOneInteger", attributeOfAnotherType, "kernel_shape of another type"},
    {"NodeWithoutOperator", nodeWithoutOperator, "node #0 (): operator type left out"},
    {"ConvGroupBeyond32Bits", convGroupBeyond32Bits, "(Conv): attribute group out of range"},
    {"EmptyConstantWithHugeDims", emptyConstantWithHugeDims, "dims out of range"},
    {"RankSevenActivation", rankSevenActivation, "(Unsqueeze): an activation of rank 7"},
};

class HostileGraph : public ::testing::TestWithParam<HostileCase> {};

TEST_P(HostileGraph, IsRefusedWithTheNodeAndTheRule) {
    const HostileCase& c = GetParam();
    const std::string bytes = c.model();
    const auto loaded = loadNetwork(bytes.data(), bytes.size());
    EXPECT_EQ(loaded.network, nullptr);
    EXPECT_EQ(loaded.unsupportedOperator, "");
    EXPECT_NE(loaded.error.find(c.refusal), std::string::npos) << loaded.error;
}

// The same checks for a model the other runtime is to run: here with an operator this runtime
// does not compile after the hostile part.
TEST_P(HostileGraph, IsRefusedForTheOtherRuntimeToo) {
    const HostileCase& c = GetParam();
    const std::string bytes = c.model();
    EXPECT_NE(checkModel(bytes.data(), bytes.size()).find(c.refusal), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(Cases, HostileGraph, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<HostileCase>& c) {
                             return std::string(c.param.what);
                         });

// [1, 6] + [6, 1] folds to all 36 sums, which the network then adds to its input.
TEST(HostileGraphs, ConstantsBroadcastInFullWhenFolded) {
    OnnxModelBuilder m({1, 1, 6, 6});
    const std::vector<float> a = {1, 2, 3, 4, 5, 6}, b = {10, 20, 30, 40, 50, 60};
    const std::string sum = m.node("Add", {m.floats({1, 6}, a), m.floats({6, 1}, b)});
    const std::string grid = m.node("Reshape", {sum, m.ints({4}, {1, 1, 6, 6})});
    const std::string bytes = m.bytes(m.node("Add", {"image", grid}));
    const auto loaded = loadNetwork(bytes.data(), bytes.size());
    ASSERT_NE(loaded.network, nullptr) << loaded.error << loaded.unsupportedOperator;
    const std::vector<float> zeros(36, 0.0f);
    std::vector<NetworkOutput> outputs;
    ASSERT_EQ(loaded.network->run(zeros.data(), outputs), "");
    ASSERT_EQ(outputs.at(0).values.size(), 36u);
    for (int i = 0; i < 6; ++i) {
        for (int j = 0; j < 6; ++j) EXPECT_EQ(outputs[0].values[i * 6 + j], a[j] + b[i]);
    }
}

}  // namespace

namespace {

// Slice's bounds are exempt from the 32-bit attribute range: INT64_MAX is how exporters write
// "to the end" in the attribute form of opset 9.
TEST(HostileGraphs, SliceToTheEndByInt64MaxStillLoads) {
    OnnxModelBuilder m({1, 4, 4, 4}, 9);
    const std::string out = m.node("Slice", {"image"});
    m.intsAttribute("starts", {1});
    m.intsAttribute("ends", {INT64_MAX});
    m.intsAttribute("axes", {1});
    const std::string bytes = m.bytes(out);
    const auto loaded = loadNetwork(bytes.data(), bytes.size());
    ASSERT_NE(loaded.network, nullptr) << loaded.error << loaded.unsupportedOperator;
    std::vector<float> x(64);
    for (std::size_t i = 0; i < x.size(); ++i) x[i] = static_cast<float>(i);
    std::vector<NetworkOutput> outputs;
    ASSERT_EQ(loaded.network->run(x.data(), outputs), "");
    EXPECT_EQ(outputs.at(0).shape, (framescout::platform::onednn::Dims{1, 3, 4, 4}));
    EXPECT_EQ(outputs.at(0).values, std::vector<float>(x.begin() + 16, x.end()));
}

}  // namespace

namespace {

// A Constant node in the list form of opset 12 (value_ints) as a Reshape target.
TEST(ConstantNodes, TakeTheirValueFromTheListForms) {
    OnnxModelBuilder m({1, 4, 4, 4}, 12);
    const std::string target = m.node("Constant", {});
    m.intsAttribute("value_ints", {1, 64});
    const std::string bytes = m.bytes(m.node("Reshape", {"image", target}));
    const auto loaded = loadNetwork(bytes.data(), bytes.size());
    ASSERT_NE(loaded.network, nullptr) << loaded.error << loaded.unsupportedOperator;
    std::vector<float> x(64);
    for (std::size_t i = 0; i < x.size(); ++i) x[i] = static_cast<float>(i);
    std::vector<NetworkOutput> outputs;
    ASSERT_EQ(loaded.network->run(x.data(), outputs), "");
    EXPECT_EQ(outputs.at(0).shape, (framescout::platform::onednn::Dims{1, 64}));
    EXPECT_EQ(outputs.at(0).values, x);
}

}  // namespace

namespace {

// Shape with start and end (opset 15) gives the dims between them.
TEST(ShapeNodes, GiveTheDimsFromStartToEnd) {
    OnnxModelBuilder m({1, 4, 2, 8}, 15);
    const std::string channels = m.node("Shape", {"image"});
    m.intAttribute("start", 1);
    m.intAttribute("end", -2);
    const std::string target = m.node("Concat", {m.ints({1}, {1}), channels, m.ints({1}, {-1})});
    m.intAttribute("axis", 0);
    const std::string bytes = m.bytes(m.node("Reshape", {"image", target}));
    const auto loaded = loadNetwork(bytes.data(), bytes.size());
    ASSERT_NE(loaded.network, nullptr) << loaded.error << loaded.unsupportedOperator;
    std::vector<float> x(64, 1.0f);
    std::vector<NetworkOutput> outputs;
    ASSERT_EQ(loaded.network->run(x.data(), outputs), "");
    EXPECT_EQ(outputs.at(0).shape, (framescout::platform::onednn::Dims{1, 4, 16}));
}

}  // namespace

namespace {

// A well-formed graph with an operator only the other runtime runs passes the checks; one
// whose unused fill is over the budget before that operator does not.
TEST(CheckModel, PassesAnUnsupportedOperatorAndRefusesWhatComesBeforeIt) {
    OnnxModelBuilder fine({1, 4, 4, 4});
    const std::string ok = fine.bytes(fine.node("Erf", {fine.node("Relu", {"image"})}));
    EXPECT_EQ(checkModel(ok.data(), ok.size()), "");
    EXPECT_EQ(loadNetwork(ok.data(), ok.size()).unsupportedOperator, "Erf");

    OnnxModelBuilder hostile({1, 4, 4, 4});
    hostile.node("ConstantOfShape", {hostile.ints({1}, {std::int64_t{1} << 30})});
    const std::string bad = hostile.bytes(hostile.node("Erf", {"image"}));
    EXPECT_NE(checkModel(bad.data(), bad.size()).find("over the budget"), std::string::npos);

    OnnxModelBuilder custom({1, 4, 4, 4});
    const std::string other = custom.bytes(custom.node("Relu", {"image"}));
    onnx::ModelProto model;
    ASSERT_TRUE(model.ParseFromString(other));
    model.mutable_graph()->mutable_node(0)->set_domain("com.example");
    const std::string domain = model.SerializeAsString();
    EXPECT_EQ(checkModel(domain.data(), domain.size()), "");
    EXPECT_EQ(loadNetwork(domain.data(), domain.size()).unsupportedOperator, "com.example.Relu");
}

}  // namespace
