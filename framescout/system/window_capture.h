#pragma once
// Platform layer: finding on-screen windows by owner name and capturing a rectangle of one.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "util/geometry.h"

namespace framescout::platform {

// Pixels of one capture: rows of 8-bit B, G, R, A without padding, alpha always 255.
struct CapturedPixels {
    int width = 0;
    int height = 0;
    std::vector<uint8_t> bgra;
};

// One connection to the window system. A request opens its own session and drops it when done:
// sessions are never shared between threads, and no session outlives the call that made it.
class WindowSession {
 public:
    virtual ~WindowSession() = default;

    // Number of the window owned by `owner` that comes last in the on-screen list (front to
    // back), so the rear-most of several matches; 0 when no on-screen window matches.
    virtual int64_t FindLastWindowOwnedBy(const std::string& owner) = 0;

    // True while `window` exists and belongs to `owner`. Window numbers of closed windows are
    // handed out again, to any application.
    virtual bool IsWindowOwnedBy(int64_t window, const std::string& owner) = 0;

    // The part of `rect` (root-window coordinates, y growing downwards) that lies on `window`
    // and on the screen, read from that window only.
    // False when the window is gone, not viewable, or does not meet the rectangle.
    virtual bool CaptureWindowRect(int64_t window, const Rect& rect, CapturedPixels* out) = 0;
};

// Null when no window system can be reached (no display, server refused the connection).
std::unique_ptr<WindowSession> OpenWindowSession();

}  // namespace framescout::platform
