// Which 3 x 3 convolutions run by Winograd's algorithm: on a CPU whose oneDNN has Winograd
// kernels (AVX-512), the wide stride-1 ones; never a narrow, strided, grouped or small one,
// and on other CPUs none. An activation those kernels cannot apply as they write (swish) is a
// step of its own after them. The values are checked by the operator graphs conv3x3_winograd_*.

#include <algorithm>

#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <oneapi/dnnl/dnnl.hpp>

#include "onnx_model_builder.h"
#include "runtime/onednn/network.h"

namespace {

namespace od = framescout::platform::onednn;
using fstest::OnnxModelBuilder;

struct ConvCase {
    const char* what;
    std::int64_t in, out, side, stride, group;
    bool winograd;       // where the CPU has the kernels
    bool swish = false;  // x * sigmoid(x) after the layer, else ReLU
};

void PrintTo(const ConvCase& c, std::ostream* os) {
    *os << c.what;
}

bool cpuHasWinograd() {
    const auto isa = static_cast<unsigned>(dnnl::get_effective_cpu_isa());
    const auto core = static_cast<unsigned>(dnnl::cpu_isa::avx512_core);
    return (isa & core) == core;
}

struct Compiled {
    std::string convolution;  // the implementation, or what went wrong
    std::size_t eltwiseSteps = 0;
};

// What oneDNN runs for an activated 3 x 3 convolution of the case's shape.
Compiled compile(const ConvCase& c) {
    OnnxModelBuilder m({1, c.in, c.side, c.side}, 13);
    const std::size_t count = static_cast<std::size_t>(c.out * (c.in / c.group) * 9);
    std::vector<float> w(count);
    for (std::size_t i = 0; i < count; ++i) w[i] = 0.01f * static_cast<float>(i % 17) - 0.08f;
    const std::string conv = m.node("Conv", {"image", m.floats({c.out, c.in / c.group, 3, 3}, w)});
    m.intsAttribute("kernel_shape", {3, 3});
    m.intsAttribute("pads", {1, 1, 1, 1});
    m.intsAttribute("strides", {c.stride, c.stride});
    m.intAttribute("group", c.group);
    // Pooled: a graph's output is written channels-last, which the Winograd kernels do not
    // write.
    const std::string activated =
        c.swish ? m.node("Mul", {conv, m.node("Sigmoid", {conv})}) : m.node("Relu", {conv});
    const std::string bytes = m.bytes(m.node("GlobalAveragePool", {activated}));
    const auto loaded = od::loadNetwork(bytes.data(), bytes.size());
    if (!loaded.network) return {"not loaded: " + loaded.error + loaded.unsupportedOperator};
    std::vector<float> input(static_cast<std::size_t>(c.in * c.side * c.side), 0.5f);
    std::vector<od::NetworkOutput> outputs;
    const std::string failure = loaded.network->run(input.data(), outputs);
    if (!failure.empty()) return {"run failed: " + failure};
    const auto kernels = loaded.network->kernels();
    const auto step = std::find_if(kernels.begin(), kernels.end(),
                                   [](const od::KernelUse& k) { return k.kind == "convolution"; });
    if (step == kernels.end()) return {"no convolution step"};
    const auto eltwise = std::count_if(kernels.begin(), kernels.end(),
                                       [](const od::KernelUse& k) { return k.kind == "eltwise"; });
    return {step->impl, static_cast<std::size_t>(eltwise)};
}

class WinogradChoice : public ::testing::TestWithParam<ConvCase> {};

TEST_P(WinogradChoice, OnlyWideStrideOneLayersRunIt) {
    const ConvCase& c = GetParam();
    const Compiled compiled = compile(c);
    const std::string& impl = compiled.convolution;
    ASSERT_EQ(impl.find(' '), std::string::npos) << impl;
    const bool winograd = impl.find("wino") != std::string::npos;
    EXPECT_EQ(winograd, c.winograd && cpuHasWinograd()) << impl;
    EXPECT_EQ(compiled.eltwiseSteps, winograd && c.swish ? 1u : 0u) << impl;
}

INSTANTIATE_TEST_SUITE_P(
    Shapes, WinogradChoice,
    ::testing::Values(ConvCase{"32 to 32 channels over 16 x 16", 32, 32, 16, 1, 1, true},
                      ConvCase{"64 to 48 channels over 12 x 12", 64, 48, 12, 1, 1, true},
                      ConvCase{"swish after", 32, 32, 16, 1, 1, true, true},
                      ConvCase{"swish after a narrow one", 16, 16, 32, 1, 1, false, true},
                      ConvCase{"16 channels, too narrow", 16, 16, 32, 1, 1, false},
                      ConvCase{"32 to 16 channels, output too narrow", 32, 16, 32, 1, 1, false},
                      ConvCase{"stride 2", 32, 32, 32, 2, 1, false},
                      ConvCase{"grouped", 64, 64, 16, 1, 2, false},
                      ConvCase{"32 channels over 8 x 8, too small", 32, 32, 8, 1, 1, false}));

// Eight 128-channel layers over 20 x 20: oneDNN's 4 x 3 Winograd kernel reads their weights at
// 36/9 of their size, three times the file's weights beyond them, more than the allowance of
// twice the file. The first layers take it, the rest run direct, and the model loads.
TEST(WinogradWeights, LayersPastTheAllowanceRunDirect) {
    OnnxModelBuilder m({1, 128, 20, 20}, 13);
    std::vector<float> w(128 * 128 * 9);
    for (std::size_t i = 0; i < w.size(); ++i) w[i] = 0.001f * static_cast<float>(i % 23) - 0.01f;
    std::string x = "image";
    for (int layer = 0; layer < 8; ++layer) {
        x = m.node("Conv", {x, m.floats({128, 128, 3, 3}, w)});
        m.intsAttribute("kernel_shape", {3, 3});
        m.intsAttribute("pads", {1, 1, 1, 1});
        x = m.node("Relu", {x});
    }
    const std::string bytes = m.bytes(m.node("GlobalAveragePool", {x}));
    const auto loaded = od::loadNetwork(bytes.data(), bytes.size());
    ASSERT_NE(loaded.network, nullptr) << loaded.error << loaded.unsupportedOperator;
    std::size_t convolutions = 0, winograd = 0, fourByThree = 0;
    for (const od::KernelUse& k : loaded.network->kernels()) {
        if (k.kind != "convolution") continue;
        ++convolutions;
        winograd += k.impl.find("wino") != std::string::npos ? 1 : 0;
        fourByThree += k.impl.find("wino_4x3") != std::string::npos ? 1 : 0;
    }
    EXPECT_EQ(convolutions, 8u);
    if (!cpuHasWinograd()) {
        EXPECT_EQ(winograd, 0u);
        return;
    }
    EXPECT_GE(winograd, 1u);
    // 4 x 3 layers set aside 3 x their weights each: at most 5 of the 8 fit twice the file.
    if (fourByThree == winograd) {
        EXPECT_LE(winograd, 5u);
    }
    std::vector<float> input(128 * 20 * 20, 0.5f);
    std::vector<od::NetworkOutput> outputs;
    EXPECT_EQ(loaded.network->run(input.data(), outputs), "");
}

// 128 channels over 512 x 512: oneDNN's 4x3 Winograd kernel would take a 613 MB scratchpad
// on this machine's AVX-512. The layer runs a kernel within the bound, whichever it is. (The
// pooled features' 1 x 1 layer makes the file large enough for the transformed weights'
// allowance.)
TEST(WinogradScratchpad, StaysWithinItsBound) {
    OnnxModelBuilder m({1, 128, 512, 512}, 13);
    const std::string conv =
        m.node("Conv", {"image", m.floats({128, 128, 3, 3}, std::vector<float>(147456, 0.01f))});
    m.intsAttribute("kernel_shape", {3, 3});
    m.intsAttribute("pads", {1, 1, 1, 1});
    const std::string pooled = m.node("GlobalAveragePool", {m.node("Relu", {conv})});
    const std::string head =
        m.node("Conv", {pooled, m.floats({2048, 128, 1, 1}, std::vector<float>(262144, 0.01f))});
    m.intsAttribute("kernel_shape", {1, 1});
    const std::string bytes = m.bytes(head);
    const auto loaded = od::loadNetwork(bytes.data(), bytes.size());
    ASSERT_NE(loaded.network, nullptr) << loaded.error << loaded.unsupportedOperator;
    EXPECT_LE(loaded.network->scratchpadBytes(), std::size_t{64} << 20);
}

}  // namespace
