#include "log_sink.h"

#include <cstdlib>
#include <filesystem>
#include <string>

#include "log_format.h"
#include "platform/console.h"
#include "platform/local_time.h"
#include "platform/log_file.h"

namespace kelvora {
namespace sf {

namespace {

// Process-wide state of the sink. Built on first use so that a statement issued while other
// static objects are constructed still finds it; destroyed at normal exit, closing the file.
struct Sinks {
    LogLevel threshold = Info;
    LogFile info;
    LogFile warning;
    LogFile error;
    std::filesystem::path filePath;
    // After a failed write the file keeps its place in the routing, but takes no more lines: a
    // log with a hole in it would read as if the steps in the hole never ran.
    bool fileFailed = false;
    // Console streams on which a suppressed statement leaves no empty line (see
    // omit_console_line_ends).
    bool omitOutputLineEnds = false;
    bool omitErrorLineEnds = false;
};

Sinks& TheSinks() {
    static Sinks sinks;
    return sinks;
}

// Where a line goes: a file sink, or the console stream when no sink on its route is open.
struct Destination {
    LogFile* file = nullptr;
    std::ostream* console = nullptr;
};

Destination FirstOpen(std::initializer_list<LogFile*> candidates, std::ostream& console) {
    for (LogFile* sink : candidates) {
        if (sink->IsOpen()) return {sink, nullptr};
    }
    return {nullptr, &console};
}

// Only the Info sink is ever opened, so every level ends up in the one file when logging is on.
Destination Route(LogLevel level) {
    Sinks& sinks = TheSinks();
    switch (level) {
        case Warning:
            return FirstOpen({&sinks.warning, &sinks.info}, ConsoleError());
        case Error:
        case Fatal:
            return FirstOpen({&sinks.error, &sinks.warning, &sinks.info}, ConsoleError());
        default:
            return FirstOpen({&sinks.info}, level <= Info ? ConsoleOutput() : ConsoleError());
    }
}

// The console is a courtesy: when whoever reads it has gone, its lines are lost and the run
// goes on.
void WriteToConsole(std::ostream& console, const std::string& text) {
    console.write(text.data(), static_cast<std::streamsize>(text.size()));
    console.flush();
}

void WriteToFile(LogFile& file, const std::string& text) {
    Sinks& sinks = TheSinks();
    if (sinks.fileFailed) return;
    std::string reason;
    if (file.Append(text, reason)) return;
    sinks.fileFailed = true;
    WriteToConsole(ConsoleError(), "cannot write the log file " + sinks.filePath.u8string() + ": " +
                                       reason + "; the run goes on without it\n");
}

bool OmitsLineEnd(const std::ostream& console) {
    const Sinks& sinks = TheSinks();
    return (&console == &ConsoleOutput() && sinks.omitOutputLineEnds) ||
           (&console == &ConsoleError() && sinks.omitErrorLineEnds);
}

}  // namespace

void init_logging(LogLevel threshold) {
    Sinks& sinks = TheSinks();
    sinks.threshold = threshold;
    if (threshold >= LogOff) return;

    const std::string name = FormatLogFileName(ReadLocalClock().calendar);
    sinks.filePath = std::filesystem::current_path() / name;
    // Appending keeps the log of another run started within the same second.
    std::string reason;
    if (!sinks.info.Open(sinks.filePath, reason)) {
        // As for a full disk: said once, and the run goes on; its lines take the console.
        WriteToConsole(ConsoleError(), "cannot create the log file " + sinks.filePath.u8string() +
                                           ": " + reason + "; the run goes on without it\n");
    }
    // The Warning and Error sinks have no file of their own and stay closed; the routing rule
    // sends their lines on to the Info sink.
    sinks.warning.Open({}, reason);
    sinks.error.Open({}, reason);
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
    stream_ = &text_;
    text_ << "[" << FormatLogStamp(ReadLocalClock()) << " " << (function ? function : "") << ":"
          << line << "] ";
}

LogLine::~LogLine() {
    // A suppressed statement still ends its (empty) line.
    text_ << '\n';
    const std::string text = text_.str();
    const Destination destination = Route(level_);
    const bool suppressed = stream_ == &NullStream();
    if (destination.file)
        WriteToFile(*destination.file, text);
    else if (!suppressed || !OmitsLineEnd(*destination.console))
        WriteToConsole(*destination.console, text);
    if (level_ == Fatal) {
        Sinks& sinks = TheSinks();
        sinks.info.Close();
        sinks.warning.Close();
        sinks.error.Close();
        std::abort();
    }
}

}  // namespace sf
}  // namespace kelvora
