#pragma once
// The settings every library of ours that runs OpenCV applies once, before its first call.

namespace framescout::opencv {

// OpenCV's own log silenced (failures reach the module as values; its report on stderr would
// only be noise between the module's log lines), and FRAMESCOUT_OPENCV_THREADS=n as OpenCV's
// thread count for its parallel loops (0: none, every loop runs on the calling thread).
// ThreadSanitizer runs need 0: OpenCV's loops run on TBB, whose synchronisation the sanitizer
// cannot see. Safe to call from several threads; the work is done once.
void configureOnce();

}  // namespace framescout::opencv
