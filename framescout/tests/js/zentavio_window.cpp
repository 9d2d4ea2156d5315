// A stand-in for the companion application's window: a top-level X11 window with the WM_CLASS
// the module looks for, painted with known colours.
//   zentavio_window [--class NAME] [--geometry WxH+X+Y] [--background RRGGBB]
//                   [--lower 1] [--fill X,Y,W,H,RRGGBB]...
// Standard input: "move X Y W H" moves and resizes the window (answered "moved"); its end closes
// the window.
// Prints "ready <window id>" once the window is mapped and painted, and closes the window when
// its standard input reaches end of file.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <sys/select.h>
#include <unistd.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

struct Fill {
    int x = 0, y = 0;
    unsigned w = 0, h = 0;
    unsigned long rgb = 0;
};

struct Options {
    std::string cls = "Zentavio";
    unsigned width = 640, height = 640;
    int x = 0, y = 0;
    unsigned long background = 0x000000;
    bool lower = false;
    std::vector<Fill> fills;
};

bool ParseOptions(int argc, char** argv, Options* o) {
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string key = argv[i];
        const char* value = argv[i + 1];
        if (key == "--class") {
            o->cls = value;
        } else if (key == "--geometry") {
            if (std::sscanf(value, "%ux%u+%d+%d", &o->width, &o->height, &o->x, &o->y) != 4) {
                return false;
            }
        } else if (key == "--lower") {
            o->lower = std::strcmp(value, "1") == 0;
        } else if (key == "--background") {
            o->background = std::strtoul(value, nullptr, 16);
        } else if (key == "--fill") {
            Fill f;
            if (std::sscanf(value, "%d,%d,%u,%u,%lx", &f.x, &f.y, &f.w, &f.h, &f.rgb) != 5) {
                return false;
            }
            o->fills.push_back(f);
        } else {
            return false;
        }
    }
    return argc % 2 == 1;
}

// A 0xRRGGBB colour as a pixel of the default TrueColor visual, whatever its depth.
unsigned long ChannelBits(unsigned long value8, unsigned long mask) {
    int shift = 0;
    while (mask && !(mask & 1UL)) {
        mask >>= 1;
        ++shift;
    }
    return ((value8 * mask + 127) / 255) << shift;
}

unsigned long ToPixel(const Visual* visual, unsigned long rgb) {
    return ChannelBits((rgb >> 16) & 0xff, visual->red_mask) |
           ChannelBits((rgb >> 8) & 0xff, visual->green_mask) |
           ChannelBits(rgb & 0xff, visual->blue_mask);
}

void Paint(Display* display, Window window, GC gc, const Options& o) {
    const Visual* visual = DefaultVisual(display, DefaultScreen(display));
    for (const Fill& f : o.fills) {
        XSetForeground(display, gc, ToPixel(visual, f.rgb));
        XFillRectangle(display, window, gc, f.x, f.y, f.w, f.h);
    }
    XSync(display, False);
}

}  // namespace

int main(int argc, char** argv) {
    Options o;
    if (!ParseOptions(argc, argv, &o)) {
        std::fprintf(stderr, "zentavio_window: bad arguments\n");
        return 2;
    }
    Display* display = XOpenDisplay(nullptr);
    if (!display) {
        std::fprintf(stderr, "zentavio_window: no display\n");
        return 1;
    }
    const int screen = DefaultScreen(display);
    XSetWindowAttributes attrs;
    attrs.background_pixel = ToPixel(DefaultVisual(display, screen), o.background);
    attrs.override_redirect = False;
    attrs.event_mask = ExposureMask | StructureNotifyMask;
    const Window window = XCreateWindow(display, RootWindow(display, screen), o.x, o.y, o.width,
                                        o.height, 0, CopyFromParent, InputOutput, CopyFromParent,
                                        CWBackPixel | CWOverrideRedirect | CWEventMask, &attrs);
    std::string name = o.cls;
    for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    XClassHint hint{name.data(), o.cls.data()};
    XSetClassHint(display, window, &hint);
    XStoreName(display, window, "Zentavio test window");
    XSizeHints size{};
    size.flags = USPosition | USSize;
    size.x = o.x;
    size.y = o.y;
    size.width = static_cast<int>(o.width);
    size.height = static_cast<int>(o.height);
    XSetWMNormalHints(display, window, &size);
    GC gc = XCreateGC(display, window, 0, nullptr);
    // A window meant for the bottom goes there before it is mapped: mapped on top and lowered
    // afterwards, it would uncover the others only after "ready", while they repaint.
    if (o.lower) XLowerWindow(display, window);
    XMapWindow(display, window);

    bool mapped = false, exposed = false, announced = false;
    const int xfd = ConnectionNumber(display);
    for (;;) {
        while (XPending(display)) {
            XEvent event;
            XNextEvent(display, &event);
            if (event.type == MapNotify) mapped = true;
            if (event.type == Expose && event.xexpose.count == 0) {
                exposed = true;
                Paint(display, window, gc, o);
            }
        }
        // A window at the bottom may be covered entirely and then never exposed.
        if (mapped && (exposed || o.lower) && !announced) {
            std::printf("ready %lu\n", static_cast<unsigned long>(window));
            std::fflush(stdout);
            announced = true;
        }
        fd_set fds;
        FD_ZERO(&fds);
        FD_SET(xfd, &fds);
        FD_SET(STDIN_FILENO, &fds);
        if (select((xfd > STDIN_FILENO ? xfd : STDIN_FILENO) + 1, &fds, nullptr, nullptr, nullptr) <
            0) {
            break;
        }
        if (FD_ISSET(STDIN_FILENO, &fds)) {
            char buffer[128];
            const ssize_t n = read(STDIN_FILENO, buffer, sizeof buffer - 1);
            if (n <= 0) break;
            buffer[n] = '\0';
            // "move X Y W H": the window moves and takes the new size, painted as before at the
            // same places of the window; "moved" once the server has done it.
            int x = 0, y = 0;
            unsigned w = 0, h = 0;
            if (std::sscanf(buffer, "move %d %d %u %u", &x, &y, &w, &h) == 4) {
                XMoveResizeWindow(display, window, x, y, w, h);
                XClearWindow(display, window);
                Paint(display, window, gc, o);
                XSync(display, False);
                std::printf("moved\n");
                std::fflush(stdout);
            }
        }
    }
    XFreeGC(display, gc);
    XDestroyWindow(display, window);
    XCloseDisplay(display);
    return 0;
}
