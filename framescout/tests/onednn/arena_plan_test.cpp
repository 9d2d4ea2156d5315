// The guard between the compiler and oneDNN's unchecked kernels: what a descriptor can reach,
// and a network whose view or step reaches past its storage refused.

#include <memory>

#include <gtest/gtest.h>

#include "runtime/onednn/arena_plan.h"

namespace {

using namespace framescout::platform::onednn;
using dnnl::memory;

memory::desc plain(const memory::dims& dims) {
    return memory::desc(dims, memory::data_type::f32, memory::format_tag::ab);
}

struct ReachCase {
    const char* what;
    memory::desc desc;
    std::size_t bytes;
};

memory::desc broadcastRows() {
    return memory::desc({4, 3}, memory::data_type::f32, memory::dims{0, 1});
}

memory::desc channelBlocked() {
    return memory::desc({1, 3, 2, 2}, memory::data_type::f32, memory::format_tag::nChw16c);
}

TEST(ReachBytes, CountsOffsetStridesAndBlocks) {
    const ReachCase cases[] = {
        {"dense", plain({2, 3}), 24},
        // The second row of three: three values in, three long.
        {"row of a submemory", plain({2, 3}).submemory_desc({1, 3}, {1, 0}), 24},
        {"column of a submemory", plain({2, 3}).submemory_desc({2, 1}, {0, 2}), 24},
        {"first column", plain({2, 3}).submemory_desc({2, 1}, {0, 0}), 16},
        {"one row read four times", broadcastRows(), 12},
        {"three channels padded to a block of 16", channelBlocked(), 256},
        {"zero rows", plain({0, 3}), 0},
    };
    for (const ReachCase& c : cases) EXPECT_EQ(reachBytes(c.desc), c.bytes) << c.what;
    EXPECT_EQ(reachBytes(channelBlocked()), channelBlocked().get_size());
}

// A network of one input [1,4] and one arena root of `rootDims`, with a view of `viewDims`
// over it, `within` bytes in.
std::unique_ptr<Network::Impl> viewOverRoot(const memory::dims& rootDims,
                                            const memory::dims& viewDims, std::size_t within) {
    auto net = std::make_unique<Network::Impl>();
    Slot input;
    input.desc = plain({1, 4});
    input.root = 0;
    input.external = true;
    Slot root;
    root.desc = plain(rootDims);
    root.root = 1;
    Slot view;
    view.desc = plain(viewDims);
    view.root = 1;
    view.within = within;
    net->slots = {input, root, view};
    return net;
}

TEST(ViewsStayInStorage, RefusesAViewPastItsRoot) {
    // Roots take whole 64-byte lines of the arena: 16 floats fit over a root of 10.
    EXPECT_TRUE(viewsStayInStorage(*viewOverRoot({1, 10}, {1, 16}, 0)));
    EXPECT_FALSE(viewsStayInStorage(*viewOverRoot({1, 10}, {1, 17}, 0)));
    EXPECT_TRUE(viewsStayInStorage(*viewOverRoot({1, 32}, {1, 16}, 64)));
    EXPECT_FALSE(viewsStayInStorage(*viewOverRoot({1, 32}, {1, 16}, 68)));
}

TEST(ViewsStayInStorage, RefusesAViewPastTheCallersInput) {
    const auto owned = viewOverRoot({1, 4}, {1, 4}, 0);
    Network::Impl& net = *owned;
    net.slots[2].root = 0;
    EXPECT_TRUE(viewsStayInStorage(net));
    net.slots[2].desc = plain({1, 5});
    EXPECT_FALSE(viewsStayInStorage(net));
}

// A reorder made for 32 values whose destination slot holds 4 (a line of 16): the slot's own
// descriptor fits, the primitive would write past it.
TEST(ViewsStayInStorage, RefusesAStepThatWritesPastItsSlot) {
    const auto owned = viewOverRoot({1, 4}, {1, 4}, 0);
    Network::Impl& net = *owned;
    const dnnl::reorder::primitive_desc pd(net.engine, plain({1, 32}), net.engine, plain({1, 32}));
    net.steps.push_back(
        {dnnl::reorder(pd), {{DNNL_ARG_FROM, false, 1}, {DNNL_ARG_TO, false, 2}}, "r"});
    EXPECT_FALSE(viewsStayInStorage(net));
    net.slots[1].desc = plain({1, 32});
    net.slots[2].desc = plain({1, 32});
    EXPECT_TRUE(viewsStayInStorage(net));
}

}  // namespace
