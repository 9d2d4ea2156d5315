// Which layouts put every element at the same byte: a wrong yes hands a kernel misplaced
// values, a wrong no costs a reorder.

#include <gtest/gtest.h>

#include "runtime/onednn/memory_layouts.h"

namespace {

using framescout::platform::onednn::sameBytes;
using Tag = dnnl::memory::format_tag;

// Only a descriptor is built, with no memory behind it; the type is f32 throughout, so two results
// for the same dims differ by their tag alone.
dnnl::memory::desc layout(const dnnl::memory::dims& dims, Tag tag) {
    return dnnl::memory::desc(dims, dnnl::memory::data_type::f32, tag);
}

struct Case {
    const char* what;
    dnnl::memory::dims dims;
    Tag a, b;
    bool same;
};

TEST(SameBytes, BlocksLieAsDenseChannelsOnlyWhereTheyFollowOneAnother) {
    // Offsets here count floats. In {1, 32, 5, 7}, channel 16 of the first pixel starts the second
    // block at 16 * 5 * 7 = 560, but lies at 16 in channels-last. A 1 x 1 image brings both to 16.
    // With 24 channels the last block is padded, so 32 floats are stored against 24.
    const Case cases[] = {
        {"one block of 16 channels is channels-last", {1, 16, 5, 7}, Tag::aBcd16b, Tag::acdb, true},
        {"two blocks over an image are not", {1, 32, 5, 7}, Tag::aBcd16b, Tag::acdb, false},
        {"nor planar", {1, 32, 5, 7}, Tag::aBcd16b, Tag::abcd, false},
        {"blocks over a 1 x 1 image are dense", {1, 1024, 1, 1}, Tag::aBcd16b, Tag::abcd, true},
        {"and channels-last", {1, 1024, 1, 1}, Tag::aBcd16b, Tag::acdb, true},
        {"a padded last block is not", {1, 24, 1, 1}, Tag::aBcd16b, Tag::abcd, false},
        {"blocks over one row are not", {1, 32, 1, 3}, Tag::aBcd16b, Tag::abcd, false},
        {"planar and channels-last differ", {1, 3, 4, 4}, Tag::abcd, Tag::acdb, false},
        {"but not for one channel", {1, 1, 4, 4}, Tag::abcd, Tag::acdb, true},
        {"two blocked dimensions", {64, 32, 1, 1}, Tag::ABcd16b16a, Tag::abcd, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(sameBytes(layout(c.dims, c.a), layout(c.dims, c.b)), c.same) << c.what;
        // Swapped arguments must give the same answer, whichever side is blocked.
        EXPECT_EQ(sameBytes(layout(c.dims, c.b), layout(c.dims, c.a)), c.same) << c.what;
    }
}

}  // namespace
