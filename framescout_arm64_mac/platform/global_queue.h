#pragma once

#include <functional>

namespace framescout::platform {

// Runs the task asynchronously on the process-wide queue of the user-interactive class. Tasks
// still queued when the process ends are run before the queue's thread is joined.
void dispatchAsyncUserInteractive(std::function<void()> task);

}  // namespace framescout::platform
