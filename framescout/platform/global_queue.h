#pragma once
// Platform layer: the process-wide queue of the user-interactive class.

#include <functional>

namespace framescout::platform {

// Runs the task asynchronously on the process-wide queue of the user-interactive class. One
// thread serves the queue, first in first out; tasks still queued when the process ends are run
// before that thread is joined.
void dispatchAsyncUserInteractive(std::function<void()> task);

}  // namespace framescout::platform
