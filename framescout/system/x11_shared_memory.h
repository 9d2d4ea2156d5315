#pragma once
// Window capture on X11 (internal): the shared-memory segments that the server writes captures
// into through its MIT-SHM extension, kept and reused between captures.

#include <xcb/shm.h>
#include <xcb/xcb.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

namespace framescout::platform {

// One segment per capture whose pixels are still held, each reused once they are released.
// A segment is marked for removal as soon as the server has attached it, so the system takes
// it back when this process and the server have both let go of it, however the process ends.
class SharedSegments : public std::enable_shared_from_this<SharedSegments> {
 public:
    struct Lease {
        xcb_shm_seg_t segment = 0;
        // The segment's memory; releasing the last copy makes the segment free for reuse.
        std::shared_ptr<std::uint8_t[]> memory;
    };

    static std::shared_ptr<SharedSegments> Create() {
        return std::shared_ptr<SharedSegments>(new SharedSegments());
    }
    ~SharedSegments();

    // A free segment of at least `bytes` attached on `connection`; `generation` names the
    // connection, and segments attached on an earlier one are dropped. None when the server
    // refuses the segment (a server on another machine) or the system has none to give.
    std::optional<Lease> Take(xcb_connection_t* connection, unsigned generation, std::size_t bytes);

 private:
    struct Segment {
        int id = -1;
        std::uint8_t* memory = nullptr;
        std::size_t size = 0;
        xcb_shm_seg_t xid = 0;
        bool busy = false;
    };

    SharedSegments() = default;
    static std::optional<Segment> Attach(xcb_connection_t* connection, std::size_t bytes);
    static void Detach(const Segment& segment);
    void Release(std::uint8_t* memory);

    std::mutex mutex_;
    std::vector<Segment> segments_;
    unsigned generation_ = 0;
};

}  // namespace framescout::platform
