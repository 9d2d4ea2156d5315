#pragma once

// The compiled form of a network: steps over slots of a per-run arena.

#include <mutex>
#include <unordered_map>

#include <oneapi/dnnl/dnnl.hpp>

#include "runtime/onednn/memory_blocks.h"
#include "runtime/onednn/network.h"

namespace framescout::platform::onednn {

// One activation. An alias shares its root's storage under another (plain) descriptor.
struct Slot {
    dnnl::memory::desc desc;
    int root = -1;                    // itself unless an alias
    bool external = false;            // the caller's input
    int firstUse = -1, lastUse = -1;  // step indices, on roots
    std::size_t within = 0;           // bytes into the root's storage, on aliases
    std::size_t offset = 0;           // in the arena
};

struct Arg {
    int key = 0;
    bool weight = false;
    int index = 0;  // slot or weight
};

struct Step {
    dnnl::primitive primitive;
    std::vector<Arg> args;
    std::string node;  // the graph node it computes (its name, else operator and index)
};

struct OutputBinding {
    std::string name;
    Dims shape;
    int slot = 0;
};

// The memory of one run at a time: activations and scratchpad in one block, and every step's
// arguments over it, built on the arena's first run and kept with it. A later run only points
// the memory objects over the caller's input at its input.
struct RunArena {
    MemoryBlock block;
    dnnl::stream stream;
    std::vector<std::unordered_map<int, dnnl::memory>> args;  // per step
    std::vector<dnnl::memory> inputViews;
};

struct Network::Impl {
    dnnl::engine engine{dnnl::engine::kind::cpu, 0};
    std::string inputName;
    Dims inputDims;
    int inputSlot = 0;
    std::vector<std::string> outputNames;
    std::vector<OutputBinding> outputs;
    std::vector<Slot> slots;
    std::vector<dnnl::memory> weights;
    MemoryBlock weightBlock;  // where the weights lie, once compiled
    std::vector<Step> steps;
    std::size_t arenaBytes = 0;
    std::size_t scratchpadBytes = 0;

    // Arenas of finished runs, for the next ones.
    mutable std::mutex poolMutex;
    mutable std::vector<std::unique_ptr<RunArena>> pool;
};

}  // namespace framescout::platform::onednn
