// Window lookup and capture on X11. Xlib stays inside this file.
#include "platform/window_capture.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <mutex>

namespace framescout {
namespace {

// Xlib reports protocol errors and lost connections through process-wide handlers, and its
// defaults end the process. Ours count failures of the connection open on the calling thread
// and hand everything else to whatever handler the host had installed before us.
thread_local Display* t_display = nullptr;
// Only grows while a session is open. Query compares it before and after a request, so an error
// left by an earlier request is not blamed on a later one.
thread_local int t_errors = 0;
thread_local bool t_connectionLost = false;
XErrorHandler g_previousErrorHandler = nullptr;
XIOErrorHandler g_previousIOErrorHandler = nullptr;

int OnXError(Display* display, XErrorEvent* event) {
    // The comparison uses the calling thread's own display, so a session has to be used and closed
    // on the thread that made it.
    if (display == t_display) {
        ++t_errors;
        return 0;
    }
    return g_previousErrorHandler ? g_previousErrorHandler(display, event) : 0;
}

int OnXIOError(Display* display) {
    if (display == t_display) {
        t_connectionLost = true;
        return 0;
    }
    return g_previousIOErrorHandler ? g_previousIOErrorHandler(display) : 0;
}

// Returning from the exit handler keeps the process alive; the display is dead afterwards and
// every later request on it fails at once.
void OnXIOErrorExit(Display*, void*) {
    t_connectionLost = true;
}

void InstallHandlersOnce() {
    static std::once_flag once;
    // Installing twice would save OnXError as its own predecessor, and an error on a host display
    // would then recurse without end.
    std::call_once(once, [] {
        // Xlib needs its locking set up before the displays that threads will use are opened, so
        // this precedes XOpenDisplay in OpenWindowSession.
        XInitThreads();
        g_previousErrorHandler = XSetErrorHandler(OnXError);
        g_previousIOErrorHandler = XSetIOErrorHandler(OnXIOError);
    });
}

// Half-open range of pixels: begin is inside, end is not, so the length is end - begin.
struct Span {
    long begin = 0;
    long end = 0;
    bool Empty() const { return end <= begin; }
};

// Ranges that do not meet come out reversed: {0, 10} and {20, 30} give {20, 10}, which Empty
// reports.
Span Intersect(Span a, Span b) {
    return {std::max(a.begin, b.begin), std::min(a.end, b.end)};
}

// A requested edge as a pixel index, kept within a range that no screen exceeds.
long EdgeToPixel(double value, bool roundUp) {
    constexpr double kLimit = 1 << 24;
    // NaN is taken out first because clamp would pass it through, and converting it to long is
    // undefined.
    if (std::isnan(value)) return 0;
    value = std::clamp(value, -kLimit, kLimit);
    // Begins round down and ends round up, so partly covered pixels count: x 10.2 with width 10.3
    // becomes 10 to 21, 11 pixels.
    return static_cast<long>(roundUp ? std::ceil(value) : std::floor(value));
}

int ChannelShift(unsigned long mask) {
    int shift = 0;
    // The test for a zero mask ends the loop when no bit is set. A mask of 0xff00 gives 8.
    while (mask && !(mask & 1UL)) {
        mask >>= 1;
        ++shift;
    }
    return shift;
}

uint8_t Channel(unsigned long pixel, unsigned long mask, int shift) {
    unsigned long value = (pixel & mask) >> shift;
    unsigned long max = mask >> shift;
    if (max == 0) return 0;
    // Stretches narrower or wider channels to 0..255: with mask 0xf800 and shift 11, max is 31, so
    // 31 becomes 255 and 16 becomes 131.
    return static_cast<uint8_t>(max == 255 ? value : value * 255 / max);
}

void ConvertImage(XImage* image, CapturedPixels* out) {
    out->width = image->width;
    out->height = image->height;
    // Filling with 255 sets every alpha byte in advance; the per-pixel path below writes only
    // blue, green and red.
    out->bgra.assign(static_cast<size_t>(image->width) * image->height * 4, 255);
    // In this layout the bytes already lie in memory as blue, green, red, unused, so whole rows
    // can be copied.
    const bool plainBgrx = image->bits_per_pixel == 32 && image->byte_order == LSBFirst &&
                           image->red_mask == 0xff0000 && image->green_mask == 0xff00 &&
                           image->blue_mask == 0xff;
    for (int y = 0; y < image->height; ++y) {
        uint8_t* row = out->bgra.data() + static_cast<size_t>(y) * image->width * 4;
        if (plainBgrx) {
            // Source rows advance by bytes_per_line, which may include padding, while output rows
            // are packed. The copy also brings in the unused fourth byte, hence the alpha reset
            // after it.
            std::memcpy(row, image->data + static_cast<size_t>(y) * image->bytes_per_line,
                        static_cast<size_t>(image->width) * 4);
            for (int x = 0; x < image->width; ++x) row[x * 4 + 3] = 255;
            continue;
        }
        const int rs = ChannelShift(image->red_mask), gs = ChannelShift(image->green_mask),
                  bs = ChannelShift(image->blue_mask);
        for (int x = 0; x < image->width; ++x) {
            // XGetPixel takes care of depth and byte order, leaving only the masks to apply.
            unsigned long pixel = XGetPixel(image, x, y);
            row[x * 4 + 0] = Channel(pixel, image->blue_mask, bs);
            row[x * 4 + 1] = Channel(pixel, image->green_mask, gs);
            row[x * 4 + 2] = Channel(pixel, image->red_mask, rs);
        }
    }
}

// Owns the connection and claims the thread's error state for it, so one thread can have one
// session open at a time.
class X11Session : public WindowSession {
 public:
    explicit X11Session(Display* display) : display_(display) {
        t_display = display_;
        t_errors = 0;
        t_connectionLost = false;
        XSetIOErrorExitHandler(display_, OnXIOErrorExit, nullptr);
    }

    ~X11Session() override {
        // Closed while t_display still names it, so errors raised by closing are counted here and
        // not passed to the host's handler.
        XCloseDisplay(display_);
        t_display = nullptr;
    }

    int64_t FindLastWindowOwnedBy(const std::string& owner) override {
        int64_t found = 0;
        for (Window window : OnScreenFrontToBack()) {
            // Later matches overwrite earlier ones, so the rearmost matching window wins. 0 means
            // none, as no X window has that id.
            if (OwnerOf(window) == owner) found = static_cast<int64_t>(window);
        }
        return found;
    }

    bool CaptureWindowRect(int64_t window, const ScreenRect& rect, CapturedPixels* out) override {
        if (window <= 0 || !Healthy()) return false;
        const Window win = static_cast<Window>(window);
        XWindowAttributes attrs;
        if (!Query([&] { return XGetWindowAttributes(display_, win, &attrs) != 0; })) return false;
        if (attrs.map_state != IsViewable) return false;
        int originX = 0, originY = 0;
        Window child = 0;
        const Window root = RootWindowOfScreen(attrs.screen);
        // The window's own x and y are relative to its parent, often a window manager's frame, so
        // its corner is translated to root coordinates, in which the rectangle is given.
        if (!Query([&] {
                return XTranslateCoordinates(display_, win, root, 0, 0, &originX, &originY,
                                             &child) != 0;
            })) {
            return false;
        }
        // With originX 100, width 800 and a request from 50 to 250, xs becomes 100 to 250.
        Span xs = Intersect({EdgeToPixel(rect.x, false), EdgeToPixel(rect.x + rect.width, true)},
                            {originX, originX + attrs.width});
        Span ys = Intersect({EdgeToPixel(rect.y, false), EdgeToPixel(rect.y + rect.height, true)},
                            {originY, originY + attrs.height});
        // XGetImage fails with BadMatch if any requested part lies off the screen, so the screen's
        // bounds are cut in too.
        xs = Intersect(xs, {0, WidthOfScreen(attrs.screen)});
        ys = Intersect(ys, {0, HeightOfScreen(attrs.screen)});
        if (xs.Empty() || ys.Empty()) return false;
        // Offsets are relative to the window: xs of 100 to 250 with originX 100 reads 150 columns
        // from 0.
        XImage* image = XGetImage(display_, win, static_cast<int>(xs.begin - originX),
                                  static_cast<int>(ys.begin - originY),
                                  static_cast<unsigned>(xs.end - xs.begin),
                                  static_cast<unsigned>(ys.end - ys.begin), AllPlanes, ZPixmap);
        if (!image) return false;
        ConvertImage(image, out);
        XDestroyImage(image);
        return Healthy();
    }

 private:
    bool Healthy() const { return !t_connectionLost; }

    // Runs one request and waits for the server's verdict on it.
    template <typename Request>
    bool Query(Request request) {
        if (!Healthy()) return false;
        const int before = t_errors;
        const bool ok = request();
        // Errors arrive asynchronously; without this round trip, one could be counted after the
        // comparison below.
        XSync(display_, False);
        return ok && t_errors == before && Healthy();
    }

    bool ReadWindows(Window window, const char* property, std::vector<Window>* out) {
        const Atom atom = XInternAtom(display_, property, False);
        Atom type = 0;
        int format = 0;
        unsigned long count = 0, remaining = 0;
        unsigned char* data = nullptr;
        const bool ok = Query([&] {
            // The length counts 32-bit units, so at most 65536 windows are read.
            return XGetWindowProperty(display_, window, atom, 0, 1L << 16, False, XA_WINDOW, &type,
                                      &format, &count, &remaining, &data) == Success;
        });
        if (ok && type == XA_WINDOW && format == 32 && data) {
            // Xlib returns format 32 items as longs, 8 bytes each on 64-bit Linux, so reading them
            // as uint32_t would split ids.
            const auto* ids = reinterpret_cast<const unsigned long*>(data);
            out->assign(ids, ids + count);
        }
        if (data) XFree(data);
        // A property that exists but lists no windows still succeeds, so an empty stacking list
        // does not trigger the XQueryTree fallback.
        return ok && type == XA_WINDOW;
    }

    // A window manager is trusted only when its check window is alive and names itself.
    bool HasLiveWindowManager(Window root) {
        std::vector<Window> check, self;
        // This property can outlast a manager that crashed, leaving a stale stacking list behind;
        // the second read then fails on the dead window.
        if (!ReadWindows(root, "_NET_SUPPORTING_WM_CHECK", &check) || check.size() != 1) {
            return false;
        }
        return ReadWindows(check[0], "_NET_SUPPORTING_WM_CHECK", &self) && self.size() == 1 &&
               self[0] == check[0];
    }

    bool IsViewableInputOutput(Window window) {
        XWindowAttributes attrs;
        if (!Query([&] { return XGetWindowAttributes(display_, window, &attrs) != 0; })) {
            return false;
        }
        // InputOnly windows have no pixels to capture.
        return attrs.map_state == IsViewable && attrs.c_class == InputOutput;
    }

    // X lists windows bottom to top; callers expect front to back.
    std::vector<Window> OnScreenFrontToBack() {
        std::vector<Window> candidates;
        if (!Healthy()) return candidates;
        const Window root = DefaultRootWindow(display_);
        if (!HasLiveWindowManager(root) ||
            !ReadWindows(root, "_NET_CLIENT_LIST_STACKING", &candidates)) {
            Window rootReturn = 0, parent = 0;
            Window* children = nullptr;
            unsigned int count = 0;
            // Without a usable manager list, the root's direct children stand in; they come bottom
            // to top as well.
            if (Query([&] {
                    return XQueryTree(display_, root, &rootReturn, &parent, &children, &count) != 0;
                }) &&
                children) {
                candidates.assign(children, children + count);
            }
            if (children) XFree(children);
        }
        std::vector<Window> onScreen;
        for (auto it = candidates.rbegin(); it != candidates.rend(); ++it) {
            // A window closed since the listing fails its query here and is dropped.
            if (IsViewableInputOutput(*it)) onScreen.push_back(*it);
        }
        return onScreen;
    }

    std::string OwnerOf(Window window) {
        XClassHint hint{nullptr, nullptr};
        std::string owner;
        // A window without a class yields an empty owner.
        if (Query([&] { return XGetClassHint(display_, window, &hint) != 0; }) && hint.res_class) {
            owner = hint.res_class;
        }
        if (hint.res_name) XFree(hint.res_name);
        if (hint.res_class) XFree(hint.res_class);
        return owner;
    }

    Display* display_;
};

}  // namespace

std::unique_ptr<WindowSession> OpenWindowSession() {
    InstallHandlersOnce();
    Display* display = XOpenDisplay(nullptr);
    if (!display) return nullptr;
    return std::make_unique<X11Session>(display);
}

}  // namespace framescout
