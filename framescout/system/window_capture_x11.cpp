// Window lookup and capture on X11, spoken through XCB on one connection held between calls.
// XCB answers every failure (a window that is gone, a refused request, a lost connection) as a
// value; Xlib's handlers would end the host process instead. The X headers stay inside the
// X11 backend files.
#include "system/window_capture.h"

#include <xcb/shm.h>
#include <xcb/xcb.h>
#include <xcb/xproto.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <mutex>
#include <vector>

#include "system/page_memory.h"
#include "system/x11_pixels.h"
#include "system/x11_shared_memory.h"

namespace framescout::platform {
namespace {

// Replies are malloc'ed by XCB and owned by the caller. The error is read through its address
// only once the reply call has filled it in.
template <typename Reply>
using Owned = std::unique_ptr<Reply, decltype(&std::free)>;

template <typename Reply>
Owned<Reply> Own(Reply* reply, xcb_generic_error_t* error) {
    if (error) {
        std::free(error);
        std::free(reply);
        reply = nullptr;
    }
    return Owned<Reply>(reply, &std::free);
}

// The reply to a request sent earlier; null when the server answered with an error.
template <typename Reply, typename Cookie>
Owned<Reply> Fetch(Reply* (*replyOf)(xcb_connection_t*, Cookie, xcb_generic_error_t**),
                   xcb_connection_t* connection, Cookie cookie) {
    xcb_generic_error_t* error = nullptr;
    Reply* reply = replyOf(connection, cookie, &error);
    return Own(reply, error);
}

struct Span {
    long begin = 0;
    long end = 0;
    bool Empty() const { return end <= begin; }
};

Span Intersect(Span a, Span b) {
    return {std::max(a.begin, b.begin), std::min(a.end, b.end)};
}

// A requested edge as a pixel index, kept within a range that no screen exceeds.
long EdgeToPixel(double value, bool roundUp) {
    constexpr double kLimit = 1 << 24;
    if (std::isnan(value)) return 0;
    value = std::clamp(value, -kLimit, kLimit);
    return static_cast<long>(roundUp ? std::ceil(value) : std::floor(value));
}

// The class part of WM_CLASS: two NUL-terminated texts, instance then class.
std::string ClassOf(const xcb_get_property_reply_t* reply) {
    if (!reply || reply->type != XCB_ATOM_STRING || reply->format != 8) return {};
    const char* text = static_cast<const char*>(
        xcb_get_property_value(const_cast<xcb_get_property_reply_t*>(reply)));
    const auto length = static_cast<size_t>(
        xcb_get_property_value_length(const_cast<xcb_get_property_reply_t*>(reply)));
    const size_t instanceEnd = std::find(text, text + length, '\0') - text;
    if (instanceEnd >= length) return {};
    const char* cls = text + instanceEnd + 1;
    return std::string(cls, std::find(cls, text + length, '\0'));
}

xcb_get_property_cookie_t AskClass(xcb_connection_t* c, xcb_window_t window) {
    return xcb_get_property(c, 0, window, XCB_ATOM_WM_CLASS, XCB_ATOM_STRING, 0, 1024);
}

// Where a capture lands on the window and how large the window is.
struct Placement {
    xcb_window_t window = 0;
    xcb_visualid_t visual = 0;
    uint8_t depth = 0;
    int16_t x = 0, y = 0;  // in the window
    uint16_t width = 0, height = 0;
    uint16_t windowWidth = 0, windowHeight = 0;
};

class XcbSession : public WindowSession {
 public:
    explicit XcbSession(bool sharedMemory) : allowSharedMemory_(sharedMemory) {}
    ~XcbSession() override { Disconnect(); }

    int64_t FindLastWindowOwnedBy(const std::string& owner) override {
        std::lock_guard<std::mutex> lock(mutex_);
        int64_t found = 0;
        OnLiveConnection([&] {
            found = 0;
            for (xcb_window_t window : OnScreenFrontToBack()) {
                if (ClassOf(Fetch(xcb_get_property_reply, c_, AskClass(c_, window)).get()) ==
                    owner) {
                    found = static_cast<int64_t>(window);
                }
            }
        });
        return found;
    }

    std::optional<DecodedPixels> CaptureWindowRect(int64_t window, const std::string& owner,
                                                   const Rect& rect) override {
        if (window <= 0 || window > UINT32_MAX) return std::nullopt;
        std::lock_guard<std::mutex> lock(mutex_);
        std::optional<DecodedPixels> pixels;
        OnLiveConnection([&] { pixels = Capture(static_cast<xcb_window_t>(window), owner, rect); });
        return pixels;
    }

 private:
    // Runs `requests` on the connection, opened first when there is none. A connection that
    // answered before may have lost its server since: the requests run once more on a fresh
    // connection, which tells a server that went away and came back from one still gone. False
    // when the server could not be reached.
    bool OnLiveConnection(const std::function<void()>& requests) {
        for (int attempt = 0; attempt < 2; ++attempt) {
            if (!Connect()) return false;
            const bool proven = answered_;
            requests();
            if (!LeaveIfBroken()) {
                answered_ = true;
                return true;
            }
            if (!proven) return false;
        }
        return false;
    }

    bool Connect() {
        if (c_) return true;
        int screenNumber = 0;
        xcb_connection_t* connection = xcb_connect(nullptr, &screenNumber);
        if (xcb_connection_has_error(connection)) {
            xcb_disconnect(connection);
            return false;
        }
        c_ = connection;
        ++generation_;
        answered_ = false;
        screen_ = nullptr;
        xcb_screen_iterator_t it = xcb_setup_roots_iterator(xcb_get_setup(c_));
        for (int i = 0; it.rem; ++i, xcb_screen_next(&it)) {
            if (i == screenNumber || !screen_) screen_ = it.data;
            if (i == screenNumber) break;
        }
        const xcb_query_extension_reply_t* shm =
            allowSharedMemory_ ? xcb_get_extension_data(c_, &xcb_shm_id) : nullptr;
        sharedMemory_ = shm != nullptr && shm->present;
        return true;
    }

    void Disconnect() {
        if (c_) xcb_disconnect(c_);
        c_ = nullptr;
        screen_ = nullptr;
    }

    // True (and the connection dropped, to be opened again by the next call) when the server
    // has gone away.
    bool LeaveIfBroken() {
        if (!c_ || !xcb_connection_has_error(c_)) return false;
        Disconnect();
        return true;
    }

    // The window's owner, state, size and place asked in one round trip.
    std::optional<Placement> Place(xcb_window_t win, const std::string& owner, const Rect& rect) {
        if (!screen_) return std::nullopt;
        const auto classCookie = AskClass(c_, win);
        const auto attrsCookie = xcb_get_window_attributes(c_, win);
        const auto geometryCookie = xcb_get_geometry(c_, win);
        const auto originCookie = xcb_translate_coordinates(c_, win, screen_->root, 0, 0);
        const auto cls = Fetch(xcb_get_property_reply, c_, classCookie);
        const auto attrs = Fetch(xcb_get_window_attributes_reply, c_, attrsCookie);
        const auto geometry = Fetch(xcb_get_geometry_reply, c_, geometryCookie);
        auto origin = Fetch(xcb_translate_coordinates_reply, c_, originCookie);
        if (ClassOf(cls.get()) != owner || !attrs || attrs->map_state != XCB_MAP_STATE_VIEWABLE ||
            !geometry) {
            return std::nullopt;
        }
        const xcb_screen_t* screen = ScreenOf(geometry->root);
        if (screen->root != screen_->root) {  // a window on another screen of the display
            origin = Fetch(xcb_translate_coordinates_reply, c_,
                           xcb_translate_coordinates(c_, win, screen->root, 0, 0));
        }
        if (!origin || !origin->same_screen) return std::nullopt;

        Span xs = Intersect({EdgeToPixel(rect.x, false), EdgeToPixel(rect.x + rect.width, true)},
                            {origin->dst_x, origin->dst_x + geometry->width});
        Span ys = Intersect({EdgeToPixel(rect.y, false), EdgeToPixel(rect.y + rect.height, true)},
                            {origin->dst_y, origin->dst_y + geometry->height});
        xs = Intersect(xs, {0, screen->width_in_pixels});
        ys = Intersect(ys, {0, screen->height_in_pixels});
        if (xs.Empty() || ys.Empty()) return std::nullopt;
        Placement p;
        p.window = win;
        p.visual = attrs->visual;
        p.x = static_cast<int16_t>(xs.begin - origin->dst_x);
        p.y = static_cast<int16_t>(ys.begin - origin->dst_y);
        p.width = static_cast<uint16_t>(xs.end - xs.begin);
        p.height = static_cast<uint16_t>(ys.end - ys.begin);
        p.windowWidth = geometry->width;
        p.windowHeight = geometry->height;
        p.depth = geometry->depth;
        return p;
    }

    std::optional<DecodedPixels> Capture(xcb_window_t win, const std::string& owner,
                                         const Rect& rect) {
        const std::optional<Placement> place = Place(win, owner, rect);
        if (!place) return std::nullopt;
        PixelLayout layout;
        if (!LayoutOf(place->depth, place->visual, &layout)) return std::nullopt;
        if (sharedMemory_ && IsPlainBgrx(layout)) {
            if (auto pixels = CaptureShared(*place)) return pixels;
            if (xcb_connection_has_error(c_)) return std::nullopt;
        }
        return CaptureCopy(*place, layout);
    }

    // The server writes the pixels into a segment sized for the whole window, so the same
    // segment serves every rectangle of it; they are read from there by the models.
    std::optional<DecodedPixels> CaptureShared(const Placement& p) {
        const size_t stride = size_t{p.width} * 4;
        const size_t windowBytes = size_t{p.windowWidth} * p.windowHeight * 4;
        std::optional<SharedSegments::Lease> lease =
            segments_->Take(c_, generation_, std::max(windowBytes, stride * p.height));
        if (!lease) {
            sharedMemory_ = false;  // a server that cannot attach our memory (not on this host)
            return std::nullopt;
        }
        const auto image =
            Fetch(xcb_shm_get_image_reply, c_,
                  xcb_shm_get_image(c_, p.window, p.x, p.y, p.width, p.height, UINT32_MAX,
                                    XCB_IMAGE_FORMAT_Z_PIXMAP, lease->segment, 0));
        if (!image) return std::nullopt;
        return DecodedPixels(p.width, p.height, ChannelOrder::BGRX, stride,
                             std::move(lease->memory), 0);
    }

    // GetImage: the reply itself holds the pixels when they are laid out as B, G, R, X.
    std::optional<DecodedPixels> CaptureCopy(const Placement& p, const PixelLayout& layout) {
        auto image = Fetch(xcb_get_image_reply, c_,
                           xcb_get_image(c_, XCB_IMAGE_FORMAT_Z_PIXMAP, p.window, p.x, p.y, p.width,
                                         p.height, UINT32_MAX));
        if (!image) return std::nullopt;
        uint8_t* data = xcb_get_image_data(image.get());
        const auto length = static_cast<size_t>(xcb_get_image_data_length(image.get()));
        const size_t stride = StrideOf(layout, p.width);
        if (length < stride * p.height) return std::nullopt;
        if (IsPlainBgrx(layout)) {
            const size_t offset =
                static_cast<size_t>(data - reinterpret_cast<uint8_t*>(image.get()));
            std::shared_ptr<const uint8_t[]> storage(
                reinterpret_cast<const uint8_t*>(image.release()),
                [](const uint8_t* reply) { std::free(const_cast<uint8_t*>(reply)); });
            return DecodedPixels(p.width, p.height, ChannelOrder::BGRX, stride, std::move(storage),
                                 offset);
        }
        const size_t outStride = size_t{p.width} * 4;
        std::shared_ptr<uint8_t[]> pixels = sharedBytes(outStride * p.height);
        if (!pixels) return std::nullopt;
        ConvertToBgra(data, stride, p.width, p.height, layout, pixels.get());
        return DecodedPixels(p.width, p.height, ChannelOrder::BGRA, outStride, std::move(pixels),
                             0);
    }

    const xcb_screen_t* ScreenOf(xcb_window_t root) const {
        for (xcb_screen_iterator_t it = xcb_setup_roots_iterator(xcb_get_setup(c_)); it.rem;
             xcb_screen_next(&it)) {
            if (it.data->root == root) return it.data;
        }
        return screen_;
    }

    bool LayoutOf(uint8_t depth, xcb_visualid_t visual, PixelLayout* layout) const {
        const xcb_setup_t* setup = xcb_get_setup(c_);
        layout->lsbFirst = setup->image_byte_order == XCB_IMAGE_ORDER_LSB_FIRST;
        for (xcb_format_iterator_t f = xcb_setup_pixmap_formats_iterator(setup); f.rem;
             xcb_format_next(&f)) {
            if (f.data->depth == depth) {
                layout->bitsPerPixel = f.data->bits_per_pixel;
                layout->scanlinePad = f.data->scanline_pad;
            }
        }
        for (xcb_screen_iterator_t s = xcb_setup_roots_iterator(setup); s.rem;
             xcb_screen_next(&s)) {
            for (xcb_depth_iterator_t d = xcb_screen_allowed_depths_iterator(s.data); d.rem;
                 xcb_depth_next(&d)) {
                for (xcb_visualtype_iterator_t v = xcb_depth_visuals_iterator(d.data); v.rem;
                     xcb_visualtype_next(&v)) {
                    if (v.data->visual_id != visual) continue;
                    layout->red = ChannelMask(v.data->red_mask);
                    layout->green = ChannelMask(v.data->green_mask);
                    layout->blue = ChannelMask(v.data->blue_mask);
                    return IsReadable(*layout);
                }
            }
        }
        return false;
    }

    xcb_atom_t Atom(const char* name) {
        const auto reply =
            Fetch(xcb_intern_atom_reply, c_,
                  xcb_intern_atom(c_, 1, static_cast<uint16_t>(std::strlen(name)), name));
        return reply ? reply->atom : static_cast<xcb_atom_t>(XCB_ATOM_NONE);
    }

    bool ReadWindows(xcb_window_t window, xcb_atom_t property, std::vector<xcb_window_t>* out) {
        if (property == XCB_ATOM_NONE) return false;
        const auto reply =
            Fetch(xcb_get_property_reply, c_,
                  xcb_get_property(c_, 0, window, property, XCB_ATOM_WINDOW, 0, 1u << 16));
        if (!reply || reply->type != XCB_ATOM_WINDOW || reply->format != 32) return false;
        const auto* ids = static_cast<const xcb_window_t*>(xcb_get_property_value(reply.get()));
        out->assign(ids, ids + xcb_get_property_value_length(reply.get()) / 4);
        return true;
    }

    // A window manager is trusted only when its check window is alive and names itself.
    bool HasLiveWindowManager(xcb_window_t root) {
        const xcb_atom_t check = Atom("_NET_SUPPORTING_WM_CHECK");
        std::vector<xcb_window_t> named, self;
        return ReadWindows(root, check, &named) && named.size() == 1 &&
               ReadWindows(named[0], check, &self) && self.size() == 1 && self[0] == named[0];
    }

    bool IsViewableInputOutput(xcb_window_t window) {
        const auto attrs =
            Fetch(xcb_get_window_attributes_reply, c_, xcb_get_window_attributes(c_, window));
        return attrs && attrs->map_state == XCB_MAP_STATE_VIEWABLE &&
               attrs->_class == XCB_WINDOW_CLASS_INPUT_OUTPUT;
    }

    // The server lists windows bottom to top; callers expect front to back.
    std::vector<xcb_window_t> OnScreenFrontToBack() {
        std::vector<xcb_window_t> candidates;
        if (!screen_) return candidates;
        const xcb_window_t root = screen_->root;
        if (!HasLiveWindowManager(root) ||
            !ReadWindows(root, Atom("_NET_CLIENT_LIST_STACKING"), &candidates)) {
            candidates.clear();
            const auto tree = Fetch(xcb_query_tree_reply, c_, xcb_query_tree(c_, root));
            if (tree) {
                const xcb_window_t* children = xcb_query_tree_children(tree.get());
                candidates.assign(children, children + xcb_query_tree_children_length(tree.get()));
            }
        }
        std::vector<xcb_window_t> onScreen;
        for (auto it = candidates.rbegin(); it != candidates.rend(); ++it) {
            if (IsViewableInputOutput(*it)) onScreen.push_back(*it);
        }
        return onScreen;
    }

    const bool allowSharedMemory_;
    std::mutex mutex_;
    xcb_connection_t* c_ = nullptr;
    const xcb_screen_t* screen_ = nullptr;
    unsigned generation_ = 0;
    bool answered_ = false;  // the connection has answered requests
    bool sharedMemory_ = false;
    std::shared_ptr<SharedSegments> segments_ = SharedSegments::Create();
};

}  // namespace

std::unique_ptr<WindowSession> OpenWindowSession(bool sharedMemory) {
    return std::make_unique<XcbSession>(sharedMemory);
}

}  // namespace framescout::platform
