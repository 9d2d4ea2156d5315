#include "log_sink.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "log_format.h"
#include "platform/console.h"
#include "platform/local_time.h"

namespace {

// Process-wide state of the sink. Built on first use so that a statement issued while other
// static objects are constructed still finds it; destroyed at normal exit, closing the file.
struct Sinks {
    LogLevel threshold = Info;
    std::ofstream info;
    std::ofstream warning;
    std::ofstream error;
    bool omitOutputLineEnds = false;
    bool omitErrorLineEnds = false;
};

Sinks& TheSinks() {
    static Sinks sinks;
    return sinks;
}

std::ostream* FirstOpen(std::initializer_list<std::ofstream*> candidates) {
    for (std::ofstream* sink : candidates) {
        if (sink->is_open()) return sink;
    }
    return nullptr;
}

// Only the Info sink is ever opened, so every level ends up in the one file when logging is on.
std::ostream& Destination(LogLevel level) {
    Sinks& sinks = TheSinks();
    std::ostream* open = nullptr;
    switch (level) {
        case Warning:
            open = FirstOpen({&sinks.warning, &sinks.info});
            return open ? *open : ConsoleError();
        case Error:
        case Fatal:
            open = FirstOpen({&sinks.error, &sinks.warning, &sinks.info});
            return open ? *open : ConsoleError();
        default:
            open = FirstOpen({&sinks.info});
            if (open) return *open;
            return level <= Info ? ConsoleOutput() : ConsoleError();
    }
}

bool OmitsLineEnd(const std::ostream& out) {
    const Sinks& sinks = TheSinks();
    return (&out == &ConsoleOutput() && sinks.omitOutputLineEnds) ||
           (&out == &ConsoleError() && sinks.omitErrorLineEnds);
}

}  // namespace

void init_logging(LogLevel threshold) {
    Sinks& sinks = TheSinks();
    sinks.threshold = threshold;
    if (threshold >= LogOff) return;

    const std::string name = FormatLogFileName(ReadLocalClock().calendar);
    const std::filesystem::path path = std::filesystem::current_path() / name;
    // Appending keeps the log of another run started within the same second.
    sinks.info.open(path, std::ios::out | std::ios::app);
    // The Warning and Error sinks have no file of their own and stay closed; the routing rule
    // sends their lines on to the Info sink.
}

void omit_console_line_ends(bool onOutput, bool onError) {
    TheSinks().omitOutputLineEnds = onOutput;
    TheSinks().omitErrorLineEnds = onError;
}

std::ostream& NullStream() {
    // No buffer: every insertion fails quietly and nothing is kept.
    static std::ostream discard(nullptr);
    return discard;
}

LogLine::LogLine(LogLevel level, int line, const char* function) : level_(level) {
    if (level < TheSinks().threshold) {
        stream_ = &NullStream();
        return;
    }
    stream_ = &Destination(level);
    *stream_ << "[" << FormatLogStamp(ReadLocalClock()) << " " << (function ? function : "") << ":"
             << line << "] ";
    stream_->flush();
}

LogLine::~LogLine() {
    std::ostream& out = Destination(level_);
    if (stream_ != &NullStream() || !OmitsLineEnd(out)) {
        out << '\n';
        out.flush();
        out.flush();
    }
    if (level_ == Fatal) {
        Sinks& sinks = TheSinks();
        sinks.info.close();
        sinks.warning.close();
        sinks.error.close();
        std::abort();
    }
}
