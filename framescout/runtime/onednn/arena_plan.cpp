#include "runtime/onednn/arena_plan.h"

#include <algorithm>

namespace framescout::platform::onednn {
namespace {

constexpr std::size_t kAlign = 64;

std::size_t aligned(std::size_t bytes) {
    return (bytes + kAlign - 1) / kAlign * kAlign;
}

struct Placed {
    std::size_t begin, end;
    int first, last;
};

// Roots that live in the arena, largest first.
std::vector<int> placementOrder(const Network::Impl& net) {
    std::vector<int> order;
    for (int i = 0; i < static_cast<int>(net.slots.size()); ++i) {
        const Slot& s = net.slots[i];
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
        if (p.first <= s.lastUse && s.firstUse <= p.last) busy.push_back({p.begin, p.end});
    }
    std::sort(busy.begin(), busy.end());
    std::size_t at = 0;
    for (const auto& [b, e] : busy) {
        if (at + size <= b) break;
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
    for (Slot& s : net.slots) s.offset = net.slots[s.root].offset + s.within;
}

bool gatherWeights(Network::Impl& net) {
    std::size_t total = 0;
    for (const dnnl::memory& w : net.weights) total += aligned(w.get_desc().get_size());
    net.weightBlock = allocateBlock(total);
    if (!net.weightBlock) return false;
    char* at = net.weightBlock.get();
    for (dnnl::memory& w : net.weights) {
        const std::size_t bytes = w.get_desc().get_size();
        std::copy_n(static_cast<const char*>(w.get_data_handle()), bytes, at);
        w = dnnl::memory(w.get_desc(), net.engine, at);
        at += aligned(bytes);
    }
    return true;
}

}  // namespace framescout::platform::onednn
