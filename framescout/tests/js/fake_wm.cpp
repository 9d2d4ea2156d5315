// Plays the part of a window manager towards the module: announces itself through
// _NET_SUPPORTING_WM_CHECK and publishes _NET_CLIENT_LIST_STACKING (bottom to top) as given.
//   fake_wm <window id>...
// Prints "ready" once the properties are set; exits when its standard input reaches end of file.
// Its check window dies with it, while the root properties stay behind, as after a crashed
// window manager.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <vector>

int main(int argc, char** argv) {
    Display* display = XOpenDisplay(nullptr);
    if (!display) {
        std::fprintf(stderr, "fake_wm: no display\n");
        return 1;
    }
    const Window root = DefaultRootWindow(display);
    const Window check = XCreateSimpleWindow(display, root, -10, -10, 1, 1, 0, 0, 0);
    const Atom checkAtom = XInternAtom(display, "_NET_SUPPORTING_WM_CHECK", False);
    const Atom stackingAtom = XInternAtom(display, "_NET_CLIENT_LIST_STACKING", False);
    std::vector<unsigned long> stacking;
    for (int i = 1; i < argc; ++i) stacking.push_back(std::strtoul(argv[i], nullptr, 10));
    const unsigned long self = check;
    XChangeProperty(display, check, checkAtom, XA_WINDOW, 32, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(&self), 1);
    XChangeProperty(display, root, checkAtom, XA_WINDOW, 32, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(&self), 1);
    XChangeProperty(display, root, stackingAtom, XA_WINDOW, 32, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(stacking.data()),
                    static_cast<int>(stacking.size()));
    XSync(display, False);
    std::printf("ready\n");
    std::fflush(stdout);
    char buffer[64];
    while (read(STDIN_FILENO, buffer, sizeof buffer) > 0) {
    }
    XCloseDisplay(display);
    return 0;
}
