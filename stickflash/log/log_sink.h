#pragma once
// Log sink of stickflash: one line per statement, written as
//   LogLine(Info, __LINE__, "kelvora::sf::BG21Updater::execute") << "[bg21] ..." << code;
// The temporary lives until the end of the full expression, whose end writes the whole line,
// prefix, message and line feed, in one piece.
#include <cstdint>
#include <ostream>
#include <sstream>

namespace kelvora {
namespace sf {

using LogLevel = std::int32_t;
constexpr LogLevel Info = 0;
constexpr LogLevel Warning = 1;
constexpr LogLevel Error = 2;
constexpr LogLevel Fatal = 3;
constexpr LogLevel LogOff = 4;  // as a threshold: nothing is logged, no file is created

// Stores the threshold and, below LogOff, opens stick-flash-<local start time>.log in the
// working directory. May throw std::filesystem::filesystem_error when the working directory
// cannot be determined.
void init_logging(LogLevel threshold);

// A statement below the threshold still ends its (empty) line on the console when no file is
// open: programs reading the console count on those bytes. For a terminal that a person watches
// they are noise; the entry leaves them out on the streams it names here.
void omit_console_line_ends(bool onOutput, bool onError);

// Discards everything inserted into it; suppressed statements write here.
std::ostream& NullStream();

class LogLine {
 public:
    LogLine(LogLevel level, int line, const char* function);
    ~LogLine();
    LogLine(const LogLine&) = delete;
    LogLine& operator=(const LogLine&) = delete;

    template <typename T>
    LogLine& operator<<(const T& value) {
        *stream_ << value;
        return *this;
    }

 private:
    LogLevel level_;
    std::ostringstream text_;  // the line so far; it goes out whole when the statement ends
    std::ostream* stream_;     // text_, or NullStream() for a suppressed statement
};

}  // namespace sf
}  // namespace kelvora
