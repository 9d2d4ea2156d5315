#pragma once
// Platform layer: finding on-screen windows by owner name and capturing a rectangle of one.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "imaging/decoded_pixels.h"
#include "util/geometry.h"

namespace framescout::platform {

// One connection to the window system, opened at the first call, held between calls and opened
// again when the server has gone away. Safe to call from several threads: the calls take turns
// on the connection, and the pixels of a capture stay valid after the next one has begun.
class WindowSession {
 public:
    virtual ~WindowSession() = default;

    // Number of the window owned by `owner` that comes last in the on-screen list (front to
    // back), so the rear-most of several matches; 0 when no on-screen window matches or no
    // window system can be reached.
    virtual int64_t FindLastWindowOwnedBy(const std::string& owner) = 0;

    // The part of `rect` (root-window coordinates, y growing downwards) that lies on `window`
    // and on the screen, read from that window only, while the window still belongs to `owner`
    // (window numbers of closed windows are handed out again, to any application). BGRX (the fourth
    // byte unused) or BGRA with alpha 255, possibly in memory shared with the window system and
    // held until the pixels are released. None when the window is gone, no longer the owner's, not
    // viewable, or does not meet the rectangle, and when the server cannot be reached.
    virtual std::optional<DecodedPixels> CaptureWindowRect(int64_t window, const std::string& owner,
                                                           const Rect& rect) = 0;
};

// The X server's shared-memory transfer is used where it is offered unless `sharedMemory` is
// false. Never null: a session without a reachable server answers every call with none.
std::unique_ptr<WindowSession> OpenWindowSession(bool sharedMemory = true);

}  // namespace framescout::platform
