// framescout_opencv_check C H W < model.onnx
// Imports the graph with the OpenCV backend library and runs one forward on an input of the
// declared size [1, C, H, W]. The module runs it in a child process before it imports a graph
// in its own: a graph that kills OpenCV kills only this program. On standard output it names
// each stage as it starts ("import", "forward"), and "error: <text>" when OpenCV refuses the
// graph; exit status 0 when the forward ran, 3 when OpenCV refused, 2 on a usage error.

#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "runtime/opencv_dnn_entry.h"

extern "C" const FsDnnApi* framescout_opencv_dnn_entry();

#ifdef __SANITIZE_ADDRESS__
// What OpenCV keeps until the program exits is no leak of ours; a fault is still reported.
extern "C" const char* __asan_default_options();
extern "C" const char* __asan_default_options() {
    return "detect_leaks=0";
}
#endif

namespace {

constexpr int kRefused = 3;
constexpr int kUsage = 2;
// No model is larger than the module reads (model files are capped far below this).
constexpr std::size_t kLargestModel = std::size_t{1} << 31;

// Written unbuffered: the line must be out before a crash in the stage it names.
void say(const std::string& line) {
    const std::string text = line + "\n";
    std::size_t done = 0;
    while (done < text.size()) {
        const ssize_t n = write(STDOUT_FILENO, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;
        done += static_cast<std::size_t>(n);
    }
}

bool readAll(int fd, std::vector<char>& bytes) {
    char chunk[1 << 16];
    for (;;) {
        const ssize_t n = read(fd, chunk, sizeof chunk);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return false;
        if (n == 0) return true;
        if (bytes.size() + static_cast<std::size_t>(n) > kLargestModel) return false;
        bytes.insert(bytes.end(), chunk, chunk + n);
    }
}

int dimension(const char* text) {
    char* end = nullptr;
    errno = 0;
    const long value = std::strtol(text, &end, 10);
    if (errno != 0 || end == text || *end != '\0' || value < 1 || value > 65536) return 0;
    return static_cast<int>(value);
}

void ignoreOutput(void*, const char*, const std::int64_t*, int, int, const void*, std::size_t) {}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 4) return kUsage;
    const int channels = dimension(argv[1]), height = dimension(argv[2]),
              width = dimension(argv[3]);
    std::vector<char> bytes;
    if (channels == 0 || height == 0 || width == 0 || !readAll(STDIN_FILENO, bytes)) return kUsage;

    const FsDnnApi* api = framescout_opencv_dnn_entry();
    char error[1024] = {};
    say("import");
    FsDnnNet* net = api->open(bytes.data(), bytes.size(), error, sizeof error);
    if (net == nullptr) {
        say(std::string("error: ") + error);
        return kRefused;
    }
    // A ramp rather than zeros: a layer that divides by its input's spread meets a real one.
    const std::size_t plane = static_cast<std::size_t>(height) * width;
    std::vector<float> input(plane * channels);
    for (std::size_t i = 0; i < input.size(); ++i) input[i] = static_cast<float>(i % 256);
    say("forward");
    const int ran = api->forward(net, input.data(), channels, height, width, ignoreOutput, nullptr,
                                 error, sizeof error);
    api->close(net);
    if (ran != 0) {
        say(std::string("error: ") + error);
        return kRefused;
    }
    return 0;
}
