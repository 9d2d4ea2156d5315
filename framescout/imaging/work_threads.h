#pragma once
// Platform layer: how many threads one piece of pixel work may keep busy. A second thread pays
// only while a core would otherwise be idle, which the caller knows; the results never depend
// on it.

namespace framescout::platform {

enum class WorkThreads { One, Two };

}  // namespace framescout::platform
