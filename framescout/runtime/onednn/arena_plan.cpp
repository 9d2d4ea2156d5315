/*
 * Plans the memory of a network: slots share one arena, and weights share one block. planArena
 * gives each root slot the lowest free offset among roots live at the same time, then derives the
 * offsets of views from their roots, so roots, uses and descriptors must be set before it runs.
 * viewsStayInStorage checks that what the slots and primitives can touch fits the storage behind
 * it, and gatherWeights copies the weights together.
 */
#include "runtime/onednn/arena_plan.h"

#include <algorithm>

namespace framescout::platform::onednn {
namespace {

constexpr std::size_t kAlign = 64;

// Rounds up to a multiple of kAlign: 100 becomes 128, 128 stays 128 and 0 stays 0.
std::size_t aligned(std::size_t bytes) {
    return (bytes + kAlign - 1) / kAlign * kAlign;
}

// Bytes are half open, [begin, end), while first and last are both inclusive.
struct Placed {
    std::size_t begin, end;
    int first, last;
};

// Roots that live in the arena, largest first.
std::vector<int> placementOrder(const Network::Impl& net) {
    std::vector<int> order;
    for (int i = 0; i < static_cast<int>(net.slots.size()); ++i) {
        const Slot& s = net.slots[i];
        // Views get their place from their root, and external or never used slots take no arena
        // space.
        if (s.root == i && !s.external && s.firstUse >= 0) order.push_back(i);
    }
    std::sort(order.begin(), order.end(), [&](int a, int b) {
        return net.slots[a].desc.get_size() > net.slots[b].desc.get_size();
    });
    return order;
}

// The lowest offset where size bytes overlap no placed slot live at the same time.
std::size_t firstFit(const std::vector<Placed>& placed, const Slot& s, std::size_t size) {
    std::vector<std::pair<std::size_t, std::size_t>> busy;
    for (const Placed& p : placed) {
        // Both ends count, so a slot last used at 3 and one first used at 3 never share bytes.
        if (p.first <= s.lastUse && s.firstUse <= p.last) busy.push_back({p.begin, p.end});
    }
    std::sort(busy.begin(), busy.end());
    std::size_t at = 0;
    for (const auto& [b, e] : busy) {
        // With [0, 128) and [256, 384) busy, a size of 128 fails at 0, moves to 128 and fits
        // there, since 256 <= 256.
        if (at + size <= b) break;
        // Busy ranges may overlap or nest when their own lifetimes are apart, so the end must
        // never move back.
        at = std::max(at, e);
    }
    return at;
}

}  // namespace

void planArena(Network::Impl& net) {
    std::vector<Placed> placed;
    for (int i : placementOrder(net)) {
        Slot& s = net.slots[i];
        const std::size_t size = aligned(s.desc.get_size());
        const std::size_t at = firstFit(placed, s, size);
        s.offset = at;
        placed.push_back({at, at + size, s.firstUse, s.lastUse});
        net.arenaBytes = std::max(net.arenaBytes, at + size);
    }
    // Runs once every root has its offset; a root keeps its own because its within is expected to
    // be 0.
    for (Slot& s : net.slots) s.offset = net.slots[s.root].offset + s.within;
}

// Bytes from the base address to the end of the last block, gaps between strides included. A 2 by
// 3 float layout with strides 8 and 1 reaches (8 + 2 + 1) * 4 = 44 bytes, though its elements fill
// 24.
std::size_t reachBytes(const dnnl::memory::desc& desc) {
    const dnnl_memory_desc_t& md = desc.data;
    if (md.format_kind != dnnl_blocked) return desc.get_size();
    const dnnl_blocking_desc_t& blocking = md.format_desc.blocking;
    dnnl_dims_t blocks;
    std::fill(std::begin(blocks), std::end(blocks), 1);
    std::size_t inner = 1;
    for (int i = 0; i < blocking.inner_nblks; ++i) {
        // One dimension can be blocked more than once, so its block sizes multiply: 4 and 2 give
        // 8.
        blocks[blocking.inner_idxs[i]] *= blocking.inner_blks[i];
        inner *= static_cast<std::size_t>(blocking.inner_blks[i]);
    }
    std::size_t last = static_cast<std::size_t>(md.offset0);
    for (int d = 0; d < md.ndims; ++d) {
        const dnnl_dim_t outer = md.padded_dims[d] / blocks[d];
        if (md.dims[d] <= 0 || outer <= 0) return 0;
        last += static_cast<std::size_t>(outer - 1) * static_cast<std::size_t>(blocking.strides[d]);
    }
    return (last + inner) * dnnl::memory::data_type_size(desc.data_type());
}

namespace {

// The bytes a step's argument may reach from its base address: the larger of what its slot's
// descriptor and what the primitive itself expects there say.
std::size_t argumentReach(const Step& step, const Arg& a, const dnnl::memory::desc& bound) {
    std::size_t reach = reachBytes(bound);
    const dnnl_memory_desc_t* expected = dnnl_primitive_desc_query_md(
        step.primitive.get_primitive_desc(), dnnl_query_exec_arg_md, a.key);
    if (expected != nullptr) reach = std::max(reach, reachBytes(dnnl::memory::desc(*expected)));
    return reach;
}

}  // namespace

bool viewsStayInStorage(const Network::Impl& net) {
    const std::size_t inputBytes = reachBytes(net.slots[net.inputSlot].desc);
    auto storage = [&](const Slot& s) {
        const Slot& root = net.slots[s.root];
        // The rounding bytes belong to the slot as well: a root of 100 bytes may be reached up to
        // 128.
        return root.external ? inputBytes : aligned(root.desc.get_size());
    };
    for (const Slot& s : net.slots) {
        if (s.within + reachBytes(s.desc) > storage(s)) return false;
    }
    for (const Step& step : net.steps) {
        for (const Arg& a : step.args) {
            if (a.key == DNNL_ARG_SCRATCHPAD) {
                // The scratchpad has no slot, so an empty descriptor leaves the primitive's own
                // expectation to decide.
                if (argumentReach(step, a, {}) > net.scratchpadBytes) return false;
            } else if (a.weight) {
                const dnnl::memory::desc w = net.weights[a.index].get_desc();
                if (argumentReach(step, a, w) > w.get_size()) return false;
            } else {
                const Slot& s = net.slots[a.index];
                if (s.within + argumentReach(step, a, s.desc) > storage(s)) return false;
            }
        }
    }
    return true;
}

bool gatherWeights(Network::Impl& net) {
    std::size_t total = 0;
    // Sums the same rounded sizes that the copy loop advances by, so the last weight ends inside
    // the block.
    for (const dnnl::memory& w : net.weights) total += aligned(w.get_desc().get_size());
    net.weightBlock = allocateBlock(total);
    if (!net.weightBlock) return false;
    char* at = net.weightBlock.get();
    for (dnnl::memory& w : net.weights) {
        const std::size_t bytes = w.get_desc().get_size();
        std::copy_n(static_cast<const char*>(w.get_data_handle()), bytes, at);
        // The new memory only points into weightBlock, which must outlive it. The copy comes first
        // because this assignment lets go of the old memory.
        w = dnnl::memory(w.get_desc(), net.engine, at);
        at += aligned(bytes);
    }
    return true;
}

}  // namespace framescout::platform::onednn
