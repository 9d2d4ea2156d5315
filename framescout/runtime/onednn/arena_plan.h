#pragma once

// Where a compiled network's memory lies: every activation's place in the per-run arena, and
// every weight in one block.

#include "runtime/onednn/network_impl.h"

namespace framescout::platform::onednn {

// Greedy first fit of every root slot's bytes over its live range of steps; views take their
// root's place. Sets the slots' offsets and the arena's size.
void planArena(Network::Impl& net);

// Every weight moved into one block, which large pages can back. False when out of memory.
bool gatherWeights(Network::Impl& net);

}  // namespace framescout::platform::onednn
