#pragma once
// Platform layer: the process-wide queue of the user-interactive class.

#include <functional>

namespace framescout::platform {

// Runs the task asynchronously on the process-wide queue of the user-interactive class. One
// thread serves the queue, first in first out; a task that throws is logged and the next one
// runs. The queue never keeps the process from ending: tasks still queued then are dropped, and
// a task still running is waited for a few seconds at most.
void dispatchAsyncUserInteractive(std::function<void()> task);

}  // namespace framescout::platform
