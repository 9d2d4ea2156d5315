// Window lookup and capture on X11, spoken through XCB. XCB answers every failure (a window
// that is gone, a refused request, a lost connection) as a value; Xlib's handlers would end
// the host process instead. The X headers stay inside this file.
#include "system/window_capture.h"

#include <xcb/xcb.h>
#include <xcb/xproto.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

namespace framescout::platform {
namespace {

// Replies are malloc'ed by XCB and owned by the caller. The error is read through its address
// only once the reply call has filled it in.
template <typename Reply>
using Owned = std::unique_ptr<Reply, decltype(&std::free)>;

template <typename Reply>
Owned<Reply> Own(Reply* reply, xcb_generic_error_t** error) {
    if (*error) {
        std::free(*error);
        *error = nullptr;
        std::free(reply);
        reply = nullptr;
    }
    return Owned<Reply>(reply, &std::free);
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

struct ChannelMask {
    uint32_t mask = 0;
    int shift = 0;
    uint32_t max = 0;

    explicit ChannelMask(uint32_t m) : mask(m) {
        while (m && !(m & 1u)) {
            m >>= 1;
            ++shift;
        }
        max = m;
    }
    uint8_t Read(uint32_t pixel) const {
        if (max == 0) return 0;
        const uint32_t value = (pixel & mask) >> shift;
        return static_cast<uint8_t>(max == 255 ? value : value * 255u / max);
    }
};

// How the server lays out the pixels of a ZPixmap image of one depth.
struct PixelLayout {
    int bitsPerPixel = 0;
    int scanlinePad = 0;
    bool lsbFirst = true;
    ChannelMask red{0}, green{0}, blue{0};
};

uint32_t ReadPixel(const uint8_t* p, int bytes, bool lsbFirst) {
    uint32_t v = 0;
    for (int i = 0; i < bytes; ++i) {
        const int index = lsbFirst ? bytes - 1 - i : i;
        v = (v << 8) | p[index];
    }
    return v;
}

bool Convert(const uint8_t* data, size_t length, int width, int height, const PixelLayout& layout,
             CapturedPixels* out) {
    if (layout.bitsPerPixel % 8 != 0 || layout.bitsPerPixel < 16 || layout.scanlinePad <= 0) {
        return false;
    }
    const int bytes = layout.bitsPerPixel / 8;
    const size_t rowBits = static_cast<size_t>(width) * layout.bitsPerPixel;
    const size_t pad = static_cast<size_t>(layout.scanlinePad);
    const size_t stride = (rowBits + pad - 1) / pad * pad / 8;
    if (length < stride * static_cast<size_t>(height)) return false;
    out->width = width;
    out->height = height;
    out->bgra.assign(static_cast<size_t>(width) * height * 4, 255);
    // The usual 24-bit TrueColor layout is already B, G, R, X in memory.
    const bool plainBgrx = bytes == 4 && layout.lsbFirst && layout.red.mask == 0xff0000 &&
                           layout.green.mask == 0xff00 && layout.blue.mask == 0xff;
    for (int y = 0; y < height; ++y) {
        const uint8_t* row = data + stride * y;
        uint8_t* target = out->bgra.data() + static_cast<size_t>(y) * width * 4;
        if (plainBgrx) {
            std::memcpy(target, row, static_cast<size_t>(width) * 4);
            for (int x = 0; x < width; ++x) target[x * 4 + 3] = 255;
            continue;
        }
        for (int x = 0; x < width; ++x) {
            const uint32_t pixel =
                ReadPixel(row + static_cast<size_t>(x) * bytes, bytes, layout.lsbFirst);
            target[x * 4 + 0] = layout.blue.Read(pixel);
            target[x * 4 + 1] = layout.green.Read(pixel);
            target[x * 4 + 2] = layout.red.Read(pixel);
        }
    }
    return true;
}

class XcbSession : public WindowSession {
 public:
    XcbSession(xcb_connection_t* connection, int screenNumber) : c_(connection) {
        xcb_screen_iterator_t it = xcb_setup_roots_iterator(xcb_get_setup(c_));
        for (int i = 0; it.rem; ++i, xcb_screen_next(&it)) {
            if (i == screenNumber || !screen_) screen_ = it.data;
            if (i == screenNumber) break;
        }
    }

    ~XcbSession() override { xcb_disconnect(c_); }

    int64_t FindLastWindowOwnedBy(const std::string& owner) override {
        int64_t found = 0;
        for (xcb_window_t window : OnScreenFrontToBack()) {
            if (OwnerOf(window) == owner) found = static_cast<int64_t>(window);
        }
        return found;
    }

    bool IsWindowOwnedBy(int64_t window, const std::string& owner) override {
        if (window <= 0 || window > UINT32_MAX) return false;
        return OwnerOf(static_cast<xcb_window_t>(window)) == owner;
    }

    bool CaptureWindowRect(int64_t window, const Rect& rect, CapturedPixels* out) override {
        if (window <= 0 || window > UINT32_MAX || !screen_) return false;
        const auto win = static_cast<xcb_window_t>(window);
        const auto attrs =
            Own(xcb_get_window_attributes_reply(c_, xcb_get_window_attributes(c_, win), &error_),
                &error_);
        if (!attrs || attrs->map_state != XCB_MAP_STATE_VIEWABLE) return false;
        const auto geometry =
            Own(xcb_get_geometry_reply(c_, xcb_get_geometry(c_, win), &error_), &error_);
        if (!geometry) return false;
        const xcb_screen_t* screen = ScreenOf(geometry->root);
        const auto origin =
            Own(xcb_translate_coordinates_reply(
                    c_, xcb_translate_coordinates(c_, win, screen->root, 0, 0), &error_),
                &error_);
        if (!origin || !origin->same_screen) return false;

        Span xs = Intersect({EdgeToPixel(rect.x, false), EdgeToPixel(rect.x + rect.width, true)},
                            {origin->dst_x, origin->dst_x + geometry->width});
        Span ys = Intersect({EdgeToPixel(rect.y, false), EdgeToPixel(rect.y + rect.height, true)},
                            {origin->dst_y, origin->dst_y + geometry->height});
        xs = Intersect(xs, {0, screen->width_in_pixels});
        ys = Intersect(ys, {0, screen->height_in_pixels});
        if (xs.Empty() || ys.Empty()) return false;

        const auto width = static_cast<uint16_t>(xs.end - xs.begin);
        const auto height = static_cast<uint16_t>(ys.end - ys.begin);
        const auto image =
            Own(xcb_get_image_reply(c_,
                                    xcb_get_image(c_, XCB_IMAGE_FORMAT_Z_PIXMAP, win,
                                                  static_cast<int16_t>(xs.begin - origin->dst_x),
                                                  static_cast<int16_t>(ys.begin - origin->dst_y),
                                                  width, height, UINT32_MAX),
                                    &error_),
                &error_);
        if (!image) return false;
        PixelLayout layout;
        if (!LayoutOf(image->depth, attrs->visual, &layout)) return false;
        return Convert(xcb_get_image_data(image.get()),
                       static_cast<size_t>(xcb_get_image_data_length(image.get())), width, height,
                       layout, out);
    }

 private:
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
                    return layout->bitsPerPixel != 0;
                }
            }
        }
        return false;
    }

    xcb_atom_t Atom(const char* name) {
        const auto reply =
            Own(xcb_intern_atom_reply(
                    c_, xcb_intern_atom(c_, 1, static_cast<uint16_t>(std::strlen(name)), name),
                    &error_),
                &error_);
        return reply ? reply->atom : static_cast<xcb_atom_t>(XCB_ATOM_NONE);
    }

    bool ReadWindows(xcb_window_t window, xcb_atom_t property, std::vector<xcb_window_t>* out) {
        if (property == XCB_ATOM_NONE) return false;
        const auto reply =
            Own(xcb_get_property_reply(
                    c_, xcb_get_property(c_, 0, window, property, XCB_ATOM_WINDOW, 0, 1u << 16),
                    &error_),
                &error_);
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
            Own(xcb_get_window_attributes_reply(c_, xcb_get_window_attributes(c_, window), &error_),
                &error_);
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
            const auto tree =
                Own(xcb_query_tree_reply(c_, xcb_query_tree(c_, root), &error_), &error_);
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

    // The class part of WM_CLASS: two NUL-terminated texts, instance then class.
    std::string OwnerOf(xcb_window_t window) {
        const auto reply = Own(
            xcb_get_property_reply(
                c_, xcb_get_property(c_, 0, window, XCB_ATOM_WM_CLASS, XCB_ATOM_STRING, 0, 1024),
                &error_),
            &error_);
        if (!reply || reply->type != XCB_ATOM_STRING || reply->format != 8) return {};
        const char* text = static_cast<const char*>(xcb_get_property_value(reply.get()));
        const size_t length = static_cast<size_t>(xcb_get_property_value_length(reply.get()));
        const size_t instanceEnd = std::find(text, text + length, '\0') - text;
        if (instanceEnd >= length) return {};
        const char* cls = text + instanceEnd + 1;
        return std::string(cls, std::find(cls, text + length, '\0'));
    }

    xcb_connection_t* c_;
    const xcb_screen_t* screen_ = nullptr;
    xcb_generic_error_t* error_ = nullptr;
};

}  // namespace

std::unique_ptr<WindowSession> OpenWindowSession() {
    int screen = 0;
    xcb_connection_t* connection = xcb_connect(nullptr, &screen);
    if (xcb_connection_has_error(connection)) {
        xcb_disconnect(connection);
        return nullptr;
    }
    return std::make_unique<XcbSession>(connection, screen);
}

}  // namespace framescout::platform
