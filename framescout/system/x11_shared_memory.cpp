// MIT-SHM segments for the window capture: System V shared memory, attached by this process
// and by the server, marked for removal once both hold it.

#include "system/x11_shared_memory.h"

#include <sys/ipc.h>
#include <sys/shm.h>

#include <cstdlib>

namespace framescout::platform {

SharedSegments::~SharedSegments() {
    // Only free segments are left: a held one keeps this object alive through its lease. The
    // server lets go of its attachment when its connection closes.
    for (const Segment& segment : segments_) Detach(segment);
}

std::optional<SharedSegments::Segment> SharedSegments::Attach(xcb_connection_t* connection,
                                                              std::size_t bytes) {
    Segment segment;
    segment.size = bytes;
    segment.id = shmget(IPC_PRIVATE, bytes, IPC_CREAT | 0600);
    if (segment.id < 0) return std::nullopt;
    void* memory = shmat(segment.id, nullptr, 0);
    if (memory == reinterpret_cast<void*>(-1)) {
        shmctl(segment.id, IPC_RMID, nullptr);
        return std::nullopt;
    }
    segment.memory = static_cast<std::uint8_t*>(memory);
    segment.xid = xcb_generate_id(connection);
    // The server must have attached the segment before it is marked for removal.
    xcb_generic_error_t* error = xcb_request_check(
        connection,
        xcb_shm_attach_checked(connection, segment.xid, static_cast<std::uint32_t>(segment.id), 0));
    shmctl(segment.id, IPC_RMID, nullptr);
    if (error != nullptr || xcb_connection_has_error(connection)) {
        std::free(error);
        shmdt(segment.memory);
        return std::nullopt;
    }
    return segment;
}

void SharedSegments::Detach(const Segment& segment) {
    shmdt(segment.memory);
}

std::optional<SharedSegments::Lease> SharedSegments::Take(xcb_connection_t* connection,
                                                          unsigned generation, std::size_t bytes) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (generation != generation_) {
        // Attached on a connection that is gone: free ones go now, held ones when released.
        std::vector<Segment> held;
        for (const Segment& segment : segments_) {
            if (segment.busy) {
                held.push_back(segment);
                held.back().xid = 0;
            } else {
                Detach(segment);
            }
        }
        segments_ = std::move(held);
        generation_ = generation;
    }
    Segment* chosen = nullptr;
    for (Segment& segment : segments_) {
        if (segment.busy || segment.xid == 0) continue;
        if (segment.size >= bytes) {
            chosen = &segment;
            break;
        }
    }
    if (chosen == nullptr) {
        // A free segment too small for the window (it has grown) makes way for a larger one.
        for (auto it = segments_.begin(); it != segments_.end(); ++it) {
            if (!it->busy && it->xid != 0) {
                xcb_shm_detach(connection, it->xid);
                Detach(*it);
                segments_.erase(it);
                break;
            }
        }
        std::optional<Segment> created = Attach(connection, bytes);
        if (!created) return std::nullopt;
        segments_.push_back(*created);
        chosen = &segments_.back();
    }
    chosen->busy = true;
    std::shared_ptr<SharedSegments> self = shared_from_this();
    Lease lease;
    lease.segment = chosen->xid;
    lease.memory = std::shared_ptr<std::uint8_t[]>(
        chosen->memory, [self](std::uint8_t* memory) { self->Release(memory); });
    return lease;
}

void SharedSegments::Release(std::uint8_t* memory) {
    std::lock_guard<std::mutex> lock(mutex_);
    for (auto it = segments_.begin(); it != segments_.end(); ++it) {
        if (it->memory != memory) continue;
        it->busy = false;
        if (it->xid == 0) {  // attached on a connection that has since gone
            Detach(*it);
            segments_.erase(it);
        }
        return;
    }
}

}  // namespace framescout::platform
