// The OpenCV check in a child process: the checker program reads the model from its standard
// input (a memory file, so a child that dies early leaves no writer blocked) and reports on its
// standard output, one line per stage ("import", "forward") and "error: <text>" when OpenCV
// refuses the graph cleanly. The host is a multi-threaded Node process: posix_spawn, never
// fork; no shell, a fixed argv; the child inherits no descriptor but the two it is given.

#include "runtime/opencv_backend.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace {

// The checker is our own program and reads nothing from its environment: it gets none of the
// host's (no LD_PRELOAD or loader paths a host may carry, no sanitizer options of a test
// process), only a plain PATH.
char** checkerEnvironment() {
    static char path[] = "PATH=/usr/bin:/bin";
    static char* environment[] = {path, nullptr};
    return environment;
}

}  // namespace

namespace framescout::platform {
namespace {

// The child's report is short; anything past this is not read.
constexpr std::size_t kLargestReport = 4096;

class Descriptor {
 public:
    explicit Descriptor(int fd = -1) : fd_(fd) {}
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    ~Descriptor() { reset(); }
    int get() const { return fd_; }
    void reset() {
        if (fd_ >= 0) close(fd_);
        fd_ = -1;
    }

 private:
    int fd_;
};

std::string errnoText(const char* what) {
    return std::string(what) + ": " + std::strerror(errno);
}

// The model bytes in an anonymous memory file, positioned at its start.
std::optional<Error> writeModelFile(int fd, const std::vector<char>& bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return Error{errnoText("cannot hand the model to OpenCV's checker")};
        done += static_cast<std::size_t>(n);
    }
    if (lseek(fd, 0, SEEK_SET) != 0) return Error{errnoText("cannot rewind the model file")};
    return std::nullopt;
}

struct ChildEnd {
    int status = 0;
    bool timedOut = false;
    std::string report;
};

// Collects the child's report until it closes its output (it has ended) or the time is up, then
// reaps it; a child past its time is killed first.
ChildEnd awaitChild(pid_t pid, int reportFd, std::chrono::milliseconds timeout) {
    ChildEnd end;
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    char chunk[512];
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            end.timedOut = true;
            kill(pid, SIGKILL);
            break;
        }
        pollfd watch{reportFd, POLLIN, 0};
        const int ready = poll(&watch, 1, static_cast<int>(left.count()));
        if (ready < 0 && errno == EINTR) continue;
        if (ready <= 0) continue;  // the deadline check above decides
        const ssize_t n = read(reportFd, chunk, sizeof chunk);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;  // end of file: the child has gone
        if (end.report.size() < kLargestReport)
            end.report.append(chunk, static_cast<std::size_t>(n));
    }
    while (waitpid(pid, &end.status, 0) < 0 && errno == EINTR) {
    }
    return end;
}

// The stage the child last announced: "import" or "forward".
std::string lastStage(const std::string& report) {
    std::string stage = "importer";
    std::size_t at = 0;
    while (at < report.size()) {
        std::size_t eol = report.find('\n', at);
        if (eol == std::string::npos) eol = report.size();
        const std::string line = report.substr(at, eol - at);
        if (line == "import") stage = "importer";
        if (line == "forward") stage = "forward";
        at = eol + 1;
    }
    return stage;
}

// OpenCV's own text, which runs over several lines (the node it failed on comes second); it is
// the last thing the child writes.
std::string errorText(const std::string& report) {
    const auto at = report.find("error: ");
    if (at == std::string::npos) return "";
    std::string text = report.substr(at + 7);
    while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
    return text;
}

std::optional<Error> verdict(const ChildEnd& end, std::chrono::milliseconds timeout) {
    const std::string stage = lastStage(end.report);
    if (end.timedOut) {
        return Error{"OpenCV's " + stage + " did not finish within " +
                     std::to_string(timeout.count()) + " ms"};
    }
    if (WIFSIGNALED(end.status)) {
        return Error{"OpenCV's " + stage + " crashed (signal " +
                     std::to_string(WTERMSIG(end.status)) + ")"};
    }
    const int code = WIFEXITED(end.status) ? WEXITSTATUS(end.status) : -1;
    if (code == 0) return std::nullopt;
    const std::string said = errorText(end.report);
    if (!said.empty()) {
        return Error{stage == "forward" ? "OpenCV's forward failed: " + said : said};
    }
    return Error{"OpenCV's " + stage + " ended with exit status " + std::to_string(code)};
}

class SpawnSetup {
 public:
    SpawnSetup() {
        posix_spawn_file_actions_init(&actions_);
        posix_spawnattr_init(&attributes_);
    }
    SpawnSetup(const SpawnSetup&) = delete;
    SpawnSetup& operator=(const SpawnSetup&) = delete;
    ~SpawnSetup() {
        posix_spawn_file_actions_destroy(&actions_);
        posix_spawnattr_destroy(&attributes_);
    }

    // Standard input the model, standard output the report, standard error discarded, every
    // other descriptor closed; signals at their defaults and none blocked, whatever the
    // spawning thread had (Node ignores SIGPIPE; a crash must end the child by its signal).
    bool prepare(int modelFd, int reportFd) {
        sigset_t none, all;
        sigemptyset(&none);
        sigfillset(&all);
        return posix_spawn_file_actions_adddup2(&actions_, modelFd, 0) == 0 &&
               posix_spawn_file_actions_adddup2(&actions_, reportFd, 1) == 0 &&
               posix_spawn_file_actions_addopen(&actions_, 2, "/dev/null", O_WRONLY, 0) == 0 &&
               posix_spawn_file_actions_addclosefrom_np(&actions_, 3) == 0 &&
               posix_spawnattr_setsigmask(&attributes_, &none) == 0 &&
               posix_spawnattr_setsigdefault(&attributes_, &all) == 0 &&
               posix_spawnattr_setflags(&attributes_,
                                        POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF) == 0;
    }

    const posix_spawn_file_actions_t* actions() const { return &actions_; }
    const posix_spawnattr_t* attributes() const { return &attributes_; }

 private:
    posix_spawn_file_actions_t actions_;
    posix_spawnattr_t attributes_;
};

}  // namespace

std::optional<Error> checkOnOpencvInChild(const std::string& checkerPath,
                                          const std::vector<char>& bytes,
                                          const std::array<std::int64_t, 4>& inputShape,
                                          std::chrono::milliseconds timeout) {
    Descriptor model(memfd_create("framescout-model", MFD_CLOEXEC));
    if (model.get() < 0) return Error{errnoText("cannot make the model file for OpenCV's checker")};
    if (auto failed = writeModelFile(model.get(), bytes)) return failed;
    int ends[2];
    if (pipe2(ends, O_CLOEXEC) != 0) return Error{errnoText("cannot make the checker's pipe")};
    Descriptor reportRead(ends[0]), reportWrite(ends[1]);

    SpawnSetup setup;
    if (!setup.prepare(model.get(), reportWrite.get())) {
        return Error{"cannot prepare OpenCV's checker"};
    }
    std::string channels = std::to_string(inputShape[1]);
    std::string height = std::to_string(inputShape[2]);
    std::string width = std::to_string(inputShape[3]);
    std::string program = checkerPath;
    char* argv[] = {program.data(), channels.data(), height.data(), width.data(), nullptr};
    pid_t pid = 0;
    const int spawned = posix_spawn(&pid, checkerPath.c_str(), setup.actions(), setup.attributes(),
                                    argv, checkerEnvironment());
    if (spawned != 0) {
        return Error{"OpenCV's checker " + checkerPath +
                     " cannot be started: " + std::strerror(spawned)};
    }
    // Only the child holds the write end now, so its exit is the report's end of file.
    reportWrite.reset();
    model.reset();
    return verdict(awaitChild(pid, reportRead.get(), timeout), timeout);
}

}  // namespace framescout::platform
