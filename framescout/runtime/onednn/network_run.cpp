// Running a compiled network. Each run takes an arena of its own: activations, scratchpad and
// the memory objects over them and over the shared weights, made on the arena's first run.
//
// Threads: oneDNN parallelises every primitive over OpenMP, and every thread that calls in
// becomes the master of its own team as wide as the machine. Runs from several threads at once
// would put several such teams on the same cores, each spin-waiting for its stragglers. So
// runs take turns: one forward at a time, over all cores. Concurrent callers queue here instead
// of oversubscribing; the throughput stays that of the machine.

#include <cstdlib>
#include <cstring>
#include <mutex>

#include "runtime/onednn/network_impl.h"

namespace framescout::platform::onednn {
namespace {

// FRAMESCOUT_ONEDNN_TURNS=0 lets runs overlap (for measuring the policy).
bool runsTakeTurns() {
    static const bool turns = [] {
        const char* v = std::getenv("FRAMESCOUT_ONEDNN_TURNS");
        return v == nullptr || std::strcmp(v, "0") != 0;
    }();
    return turns;
}

std::mutex& turnGate() {
    static std::mutex gate;
    return gate;
}

}  // namespace

Network::Network(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
Network::~Network() = default;

const std::string& Network::inputName() const {
    return impl_->inputName;
}
const Dims& Network::inputDims() const {
    return impl_->inputDims;
}
const std::vector<std::string>& Network::outputNames() const {
    return impl_->outputNames;
}

namespace {

// A new arena with every step's arguments; null when out of memory.
std::unique_ptr<RunArena> newArena(const Network::Impl& net) {
    auto arena = std::make_unique<RunArena>();
    arena->block = allocateBlock(net.arenaBytes + net.scratchpadBytes);
    if (!arena->block) return nullptr;
    char* base = arena->block.get();
    arena->stream = dnnl::stream(net.engine);
    const dnnl::memory scratchpad(
        dnnl::memory::desc({static_cast<dnnl::memory::dim>(net.scratchpadBytes)},
                           dnnl::memory::data_type::u8, dnnl::memory::format_tag::a),
        net.engine, base + net.arenaBytes);
    std::vector<dnnl::memory> slots(net.slots.size());
    auto slotMemory = [&](int index) -> dnnl::memory& {
        dnnl::memory& m = slots[index];
        if (m) return m;
        const Slot& s = net.slots[index];
        if (net.slots[s.root].external) {
            m = dnnl::memory(s.desc, net.engine, nullptr);
            arena->inputViews.push_back(m);
        } else {
            m = dnnl::memory(s.desc, net.engine, base + s.offset);
        }
        return m;
    };
    for (const Step& step : net.steps) {
        std::unordered_map<int, dnnl::memory>& args = arena->args.emplace_back();
        for (const Arg& a : step.args) {
            if (a.key == DNNL_ARG_SCRATCHPAD) {
                args[a.key] = scratchpad;
            } else if (a.weight) {
                const dnnl::memory& w = net.weights[a.index];
                args[a.key] = dnnl::memory(w.get_desc(), net.engine, w.get_data_handle());
            } else {
                args[a.key] = slotMemory(a.index);
            }
        }
    }
    return arena;
}

// An arena of finished runs, else a new one.
std::unique_ptr<RunArena> takeArena(const Network::Impl& net) {
    {
        std::lock_guard<std::mutex> lock(net.poolMutex);
        if (!net.pool.empty()) {
            std::unique_ptr<RunArena> arena = std::move(net.pool.back());
            net.pool.pop_back();
            return arena;
        }
    }
    try {
        return newArena(net);
    } catch (const dnnl::error&) {
        return nullptr;
    }
}

void returnArena(const Network::Impl& net, std::unique_ptr<RunArena> arena) {
    std::lock_guard<std::mutex> lock(net.poolMutex);
    net.pool.push_back(std::move(arena));
}

std::string execute(const Network::Impl& net, const float* input, RunArena& arena,
                    const Network::OutputSink& take) {
    try {
        for (dnnl::memory& m : arena.inputViews) m.set_data_handle(const_cast<float*>(input));
        for (std::size_t i = 0; i < net.steps.size(); ++i) {
            net.steps[i].primitive.execute(arena.stream, arena.args[i]);
        }
        arena.stream.wait();
    } catch (const dnnl::error& e) {
        return e.what();
    }
    const char* base = arena.block.get();
    std::vector<OutputView> views;
    views.reserve(net.outputs.size());
    for (const OutputBinding& o : net.outputs) {
        const Slot& s = net.slots[o.slot];
        const float* data = reinterpret_cast<const float*>(
            net.slots[s.root].external ? reinterpret_cast<const char*>(input) : base + s.offset);
        views.push_back({o.name, o.shape, data});
    }
    take(views);
    return "";
}

}  // namespace

std::size_t Network::scratchpadBytes() const {
    return impl_->scratchpadBytes;
}

std::size_t Network::arenasHeld() const {
    std::lock_guard<std::mutex> lock(impl_->poolMutex);
    return impl_->pool.size();
}

// The arena is taken once it is this run's turn and given back before the next run goes, so
// that taking turns keeps one arena per network however many callers wait: the callers queued
// at the gate hold no activations.
std::string Network::run(const float* input, std::vector<NetworkOutput>& outputs) const {
    outputs.clear();
    return run(input, [&outputs](const std::vector<OutputView>& views) {
        for (const OutputView& v : views) {
            outputs.push_back(
                {v.name, v.shape, std::vector<float>(v.values, v.values + elementCount(v.shape))});
        }
    });
}

std::string Network::run(const float* input, const OutputSink& take) const {
    std::unique_lock<std::mutex> turn(turnGate(), std::defer_lock);
    if (runsTakeTurns()) turn.lock();
    std::unique_ptr<RunArena> arena = takeArena(*impl_);
    if (!arena) return "out of memory for activations";
    std::string failure = execute(*impl_, input, *arena, take);
    returnArena(*impl_, std::move(arena));
    return failure;
}

}  // namespace framescout::platform::onednn
