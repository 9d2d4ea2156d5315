// Telling oneDNN's reference kernels from its vectorised ones by name, and the layouts offered
// in their place.

#include <gtest/gtest.h>

#include "runtime/onednn/kernel_choice.h"

namespace onednn = framescout::platform::onednn;
using dnnl::memory;
using Tag = memory::format_tag;

TEST(KernelChoice, ReferenceKernelsAreToldByAnyPartOfTheirName) {
    const struct {
        const char* impl;
        bool reference;
    } cases[] = {
        {"ref:any", true},       {"ref_fused:any", true},
        {"gemm:ref", true},      {"jit:avx2", false},
        {"jit_1x1:avx2", false}, {"brgconv_1x1:avx512_core", false},
        {"x64:gemm:jit", false}, {"jit:uni", false},
        {"simple:any", false},   {"", false},
    };
    for (const auto& c : cases) EXPECT_EQ(onednn::isReferenceImpl(c.impl), c.reference) << c.impl;
}

TEST(KernelChoice, OnlyTheKindsThatCarryArithmeticCount) {
    using K = dnnl::primitive::kind;
    for (const K kind : {K::convolution, K::inner_product, K::matmul, K::binary, K::eltwise,
                         K::pooling, K::pooling_v2}) {
        EXPECT_TRUE(onednn::mustBeVectorised(kind)) << onednn::kindName(kind);
    }
    for (const K kind : {K::reorder, K::concat, K::softmax, K::resampling}) {
        EXPECT_FALSE(onednn::mustBeVectorised(kind)) << onednn::kindName(kind);
    }
}

// A [1, C, 1, 1] gate over [1, C, H, W] features in channel blocks is offered in the same
// blocks, which is what gives the broadcast multiply a vectorised kernel.
TEST(KernelChoice, ABroadcastOperandTakesTheFirstOperandsBlocks) {
    const memory::desc features({1, 40, 8, 8}, memory::data_type::f32, Tag::aBcd8b);
    const auto gate = onednn::sameLayout(features, {1, 40, 1, 1});
    ASSERT_TRUE(gate.has_value());
    EXPECT_EQ(*gate, memory::desc({1, 40, 1, 1}, memory::data_type::f32, Tag::aBcd8b));
    EXPECT_EQ(onednn::namedLayout(features), Tag::aBcd8b);
    // A strided view (a channel slice of channels-last features) has no named layout to share.
    const memory::desc view = memory::desc({1, 40, 8, 8}, memory::data_type::f32, Tag::acdb)
                                  .submemory_desc({1, 20, 8, 8}, {0, 0, 0, 0});
    EXPECT_FALSE(onednn::namedLayout(view).has_value());
    EXPECT_FALSE(onednn::sameLayout(features, {40, 1, 1}).has_value());
}

TEST(KernelChoice, InputLayoutsStartWhereTheValueLiesAndOfferEachOtherOnce) {
    const onednn::Dims dims = {1, 24, 6, 6};
    const memory::desc lies({1, 24, 6, 6}, memory::data_type::f32, Tag::acdb);
    const auto layouts = onednn::inputLayouts(lies, dims);
    ASSERT_EQ(layouts.size(), 3u);
    EXPECT_EQ(layouts[0], lies);
    for (std::size_t i = 1; i < layouts.size(); ++i) EXPECT_NE(layouts[i], lies);
    EXPECT_EQ(layouts.back(), memory::desc({1, 24, 6, 6}, memory::data_type::f32, Tag::abcd));
}
