#pragma once
// Runs a program the way a user does: in its own working directory, with its own environment,
// its standard output and error captured, or shown on a terminal.
#include <filesystem>
#include <string>
#include <vector>

struct ProgramRun {
    int status = -1;  // what a POSIX parent sees: the low 8 bits of the exit code
    int signal = 0;   // the signal that ended the program, when one did
    std::string out;
    std::string err;  // for a run on a terminal: all the terminal received
};

ProgramRun RunProgram(const std::string& program, const std::vector<std::string>& args,
                      const std::filesystem::path& workDir,
                      const std::vector<std::string>& environment);

// As above, but standard output is a pipe whose reader takes the first `outBytes` bytes and then
// goes away, as `program | head -c outBytes` does; `out` holds what the reader took.
ProgramRun RunProgramIntoClosingPipe(const std::string& program,
                                     const std::vector<std::string>& args,
                                     const std::filesystem::path& workDir,
                                     const std::vector<std::string>& environment,
                                     std::size_t outBytes);

enum class TerminalStreams { ErrorOnly, OutputAndError };

// Standard error on a pseudo-terminal in raw mode (bytes arrive as written), standard output on
// the same terminal or in a file.
ProgramRun RunProgramOnTerminal(const std::string& program, const std::vector<std::string>& args,
                                const std::filesystem::path& workDir,
                                const std::vector<std::string>& environment,
                                TerminalStreams streams);

// A program started in the background, its output going to files of its own in `workDir`, so
// that another run may go on beside it.
struct StartedProgram {
    int pid = -1;
    std::filesystem::path outPath;
    std::filesystem::path errPath;
};

StartedProgram StartProgram(const std::string& program, const std::vector<std::string>& args,
                            const std::filesystem::path& workDir,
                            const std::vector<std::string>& environment);

// Waits for the program to end.
ProgramRun FinishProgram(const StartedProgram& started);
