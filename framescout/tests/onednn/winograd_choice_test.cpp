// Which 3 x 3 convolutions run by Winograd's algorithm: on a CPU whose oneDNN has Winograd
// kernels (AVX-512), the wide stride-1 ones; never a narrow, strided, grouped or small one,
// and on other CPUs none. The values are checked by the operator graph conv3x3_winograd_*.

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
    bool winograd;  // where the CPU has the kernels
};

void PrintTo(const ConvCase& c, std::ostream* os) {
    *os << c.what;
}

bool cpuHasWinograd() {
    const auto isa = static_cast<unsigned>(dnnl::get_effective_cpu_isa());
    const auto core = static_cast<unsigned>(dnnl::cpu_isa::avx512_core);
    return (isa & core) == core;
}

// The implementation oneDNN runs for a ReLU'd 3 x 3 convolution of the case's shape.
std::string convolutionKernel(const ConvCase& c) {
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
    const std::string bytes = m.bytes(m.node("GlobalAveragePool", {m.node("Relu", {conv})}));
    const auto loaded = od::loadNetwork(bytes.data(), bytes.size());
    if (!loaded.network) return "not loaded: " + loaded.error + loaded.unsupportedOperator;
    std::vector<float> input(static_cast<std::size_t>(c.in * c.side * c.side), 0.5f);
    std::vector<od::NetworkOutput> outputs;
    const std::string failure = loaded.network->run(input.data(), outputs);
    if (!failure.empty()) return "run failed: " + failure;
    for (const od::KernelUse& k : loaded.network->kernels()) {
        if (k.kind == "convolution") return k.impl;
    }
    return "no convolution step";
}

class WinogradChoice : public ::testing::TestWithParam<ConvCase> {};

TEST_P(WinogradChoice, OnlyWideStrideOneLayersRunIt) {
    const ConvCase& c = GetParam();
    const std::string impl = convolutionKernel(c);
    ASSERT_EQ(impl.find(' '), std::string::npos) << impl;
    const bool winograd = impl.find("wino") != std::string::npos;
    EXPECT_EQ(winograd, c.winograd && cpuHasWinograd()) << impl;
}

INSTANTIATE_TEST_SUITE_P(
    Shapes, WinogradChoice,
    ::testing::Values(ConvCase{"32 to 32 channels over 16 x 16", 32, 32, 16, 1, 1, true},
                      ConvCase{"64 to 48 channels over 12 x 12", 64, 48, 12, 1, 1, true},
                      ConvCase{"16 channels, too narrow", 16, 16, 32, 1, 1, false},
                      ConvCase{"32 to 16 channels, output too narrow", 32, 16, 32, 1, 1, false},
                      ConvCase{"stride 2", 32, 32, 32, 2, 1, false},
                      ConvCase{"grouped", 64, 64, 16, 1, 2, false},
                      ConvCase{"32 channels over 8 x 8, too small", 32, 32, 8, 1, 1, false}));

}  // namespace
