#pragma once
// Runs a program the way a user does: in its own working directory, with its own environment,
// its standard output and error captured, or shown on a terminal.
#include <filesystem>
#include <string>
#include <vector>

struct ProgramRun {
    int status = -1;  // what a POSIX parent sees: the low 8 bits of the exit code
    std::string out;
    std::string err;  // for a run on a terminal: all the terminal received
};

ProgramRun RunProgram(const std::string& program, const std::vector<std::string>& args,
                      const std::filesystem::path& workDir,
                      const std::vector<std::string>& environment);

enum class TerminalStreams { ErrorOnly, OutputAndError };

// Standard error on a pseudo-terminal in raw mode (bytes arrive as written), standard output on
// the same terminal or in a file.
ProgramRun RunProgramOnTerminal(const std::string& program, const std::vector<std::string>& args,
                                const std::filesystem::path& workDir,
                                const std::vector<std::string>& environment,
                                TerminalStreams streams);
