// The capture step against its floor, on the same window: the module's capture (held
// connection, MIT-SHM where the server offers it, or GetImage without it) against a plain
// GetImage of the same rectangle on a held XCB connection, which only moves the pixels.
// Repetitions of the three alternate; medians in microseconds.
//
//   capture_bench.sh runs it under Xvfb beside a 1280 x 720 window of the test program.

#include <xcb/xcb.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "system/window_capture.h"

using framescout::platform::OpenWindowSession;
using framescout::platform::Rect;
using framescout::platform::WindowSession;

namespace {

constexpr const char* kOwner = "Zentavio";

double medianOf(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

double microseconds(const std::function<bool()>& step) {
    const auto start = std::chrono::steady_clock::now();
    if (!step()) {
        std::fprintf(stderr, "a step failed\n");
        std::exit(1);
    }
    return std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start)
        .count();
}

}  // namespace

int main(int argc, char** argv) {
    const int rounds = argc > 1 ? std::atoi(argv[1]) : 300;
    std::unique_ptr<WindowSession> shared = OpenWindowSession(true);
    std::unique_ptr<WindowSession> plain = OpenWindowSession(false);
    const int64_t window = shared->FindLastWindowOwnedBy(kOwner);
    if (window == 0) {
        std::fprintf(stderr, "no window of %s\n", kOwner);
        return 1;
    }
    // The window's own rectangle, found through a first capture of the whole screen.
    const Rect screen{0, 0, 1 << 14, 1 << 14};
    const auto whole = shared->CaptureWindowRect(window, kOwner, screen);
    if (!whole) return 1;
    xcb_connection_t* c = xcb_connect(nullptr, nullptr);
    const auto floorStep = [&] {
        xcb_generic_error_t* error = nullptr;
        xcb_get_image_reply_t* image = xcb_get_image_reply(
            c,
            xcb_get_image(c, XCB_IMAGE_FORMAT_Z_PIXMAP, static_cast<xcb_window_t>(window), 0, 0,
                          static_cast<uint16_t>(whole->width()),
                          static_cast<uint16_t>(whole->height()), UINT32_MAX),
            &error);
        const bool ok = image != nullptr && error == nullptr;
        std::free(image);
        std::free(error);
        return ok;
    };
    const auto captureStep = [&](WindowSession& session) {
        return [&session, window, &screen] {
            return session.CaptureWindowRect(window, kOwner, screen).has_value();
        };
    };
    const std::vector<std::pair<const char*, std::function<bool()>>> steps = {
        {"GetImage on a held connection (floor)", floorStep},
        {"capture, MIT-SHM", captureStep(*shared)},
        {"capture, GetImage", captureStep(*plain)},
    };
    std::vector<std::vector<double>> times(steps.size());
    for (int round = 0; round < rounds; ++round) {
        for (std::size_t i = 0; i < steps.size(); ++i) {
            const std::size_t which = (i + round) % steps.size();
            times[which].push_back(microseconds(steps[which].second));
        }
    }
    std::printf("window %dx%d, %d rounds, median microseconds\n", whole->width(), whole->height(),
                rounds);
    const double floor = medianOf(times[0]);
    for (std::size_t i = 0; i < steps.size(); ++i) {
        const double median = medianOf(times[i]);
        std::printf("  %-40s %8.0f  %.2fx the floor\n", steps[i].first, median, median / floor);
    }
    xcb_disconnect(c);
    return 0;
}
