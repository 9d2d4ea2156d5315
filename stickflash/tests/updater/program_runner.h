#pragma once
// Runs a program the way a user does: in its own working directory, with its own environment,
// its standard output and error captured.
#include <filesystem>
#include <string>
#include <vector>

struct ProgramRun {
    int status = -1;  // what a POSIX parent sees: the low 8 bits of the exit code
    std::string out;
    std::string err;
};

ProgramRun RunProgram(const std::string& program, const std::vector<std::string>& args,
                      const std::filesystem::path& workDir,
                      const std::vector<std::string>& environment);
