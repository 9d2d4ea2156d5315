/*
 * Starts a program as a child process and collects its exit status, ending signal and output as a
 * ProgramRun. MakeCommand builds the argument and environment arrays before the fork, the child
 * redirects its streams and calls execve, and the parent gathers the output and reaps the child
 * through Wait. Output passes through files in workDir that are read after the child has ended,
 * except where a pipe or a terminal is read while it runs.
 */
#include "program_runner.h"

#include <fcntl.h>
#include <pty.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <fstream>
#include <iterator>

extern char** environ;

namespace {

// A file that cannot be opened reads as an empty string, so a child that failed before creating
// its output gives empty text, not an error.
std::string ReadAll(const std::filesystem::path& path) {
    std::ifstream file(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(file), {});
}

// The pointers in argv and envp borrow their text from the caller's strings, from environ and from
// runtimeDir. A copied Command would still point into the original's runtimeDir.
struct Command {
    std::string runtimeDir;
    std::vector<char*> argv;
    std::vector<char*> envp;
};

// Allocates, so it has to run before the fork; program, args and environment must outlive the
// result. Both arrays end with the null pointer execve looks for.
Command MakeCommand(const std::string& program, const std::vector<std::string>& args,
                    const std::vector<std::string>& environment,
                    const std::filesystem::path& workDir) {
    Command c;
    c.runtimeDir = "XDG_RUNTIME_DIR=" + workDir.string();
    c.argv.push_back(const_cast<char*>(program.c_str()));
    for (const auto& a : args) c.argv.push_back(const_cast<char*>(a.c_str()));
    c.argv.push_back(nullptr);
    for (const auto& e : environment) c.envp.push_back(const_cast<char*>(e.c_str()));
    // The dongle locks go where the test's own files are, unless the test says otherwise: runs
    // of parallel tests on their own virtual dongles named alike must not see each other's.
    c.envp.push_back(const_cast<char*>(c.runtimeDir.c_str()));
    // The inherited variables come last: when a name occurs twice, a lookup from the front, as in
    // glibc's getenv, finds the test's value.
    for (char** e = environ; *e != nullptr; ++e) c.envp.push_back(*e);
    c.envp.push_back(nullptr);
    return c;
}

// Runs in the forked child: only async-signal-safe calls. `out` becomes standard output.
[[noreturn]] void ExecChild(const std::string& program, Command& command,
                            const std::filesystem::path& workDir, int out,
                            const std::filesystem::path& errPath) {
    // A shell starts its commands with the default action for SIGPIPE, whatever the test
    // runner chose for itself.
    std::signal(SIGPIPE, SIG_DFL);
    // 126 reports a failed set-up and 127 a failed execve. From here on a relative path is
    // resolved against workDir, so program and errPath should be absolute.
    if (chdir(workDir.c_str()) != 0) _exit(126);
    int err = open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (out < 0 || err < 0 || dup2(out, 1) < 0 || dup2(err, 2) < 0) _exit(126);
    execve(program.c_str(), command.argv.data(), command.envp.data());
    _exit(127);
}

// Fills one of two fields: an exit code of 1006 arrives as status 238 (1006 - 3 * 256), while a
// death by signal sets signal and leaves status at -1. After a failed fork, pid is -1 and run
// stays as it was.
void Wait(pid_t pid, ProgramRun& run) {
    int status = 0;
    if (pid <= 0 || waitpid(pid, &status, 0) != pid) return;
    if (WIFEXITED(status)) run.status = WEXITSTATUS(status);
    if (WIFSIGNALED(status)) run.signal = WTERMSIG(status);
}

}  // namespace

ProgramRun RunProgram(const std::string& program, const std::vector<std::string>& args,
                      const std::filesystem::path& workDir,
                      const std::vector<std::string>& environment) {
    const std::filesystem::path outPath = workDir / ".run-stdout";
    const std::filesystem::path errPath = workDir / ".run-stderr";
    ProgramRun run;
    Command command = MakeCommand(program, args, environment, workDir);
    const pid_t pid = fork();
    if (pid == 0)
        ExecChild(program, command, workDir,
                  open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644), errPath);
    Wait(pid, run);
    run.out = ReadAll(outPath);
    run.err = ReadAll(errPath);
    std::filesystem::remove(outPath);
    std::filesystem::remove(errPath);
    return run;
}

ProgramRun RunProgramIntoClosingPipe(const std::string& program,
                                     const std::vector<std::string>& args,
                                     const std::filesystem::path& workDir,
                                     const std::vector<std::string>& environment,
                                     std::size_t outBytes) {
    const std::filesystem::path errPath = workDir / ".run-stderr";
    ProgramRun run;
    int pipeEnds[2];
    if (pipe(pipeEnds) != 0) return run;
    Command command = MakeCommand(program, args, environment, workDir);
    const pid_t pid = fork();
    if (pid == 0) {
        // If the child kept a read end of its own, the pipe would still have a reader and later
        // writes would not fail.
        close(pipeEnds[0]);
        ExecChild(program, command, workDir, pipeEnds[1], errPath);
    }
    // With this write end open, the read below would never see end of file when the program stops
    // short of outBytes.
    close(pipeEnds[1]);
    char buffer[256];
    // Asking for at most what is left keeps out within outBytes: for 50, a first read of 1 byte
    // makes the next ask for 49.
    while (run.out.size() < outBytes) {
        const ssize_t n =
            read(pipeEnds[0], buffer, std::min(sizeof buffer, outBytes - run.out.size()));
        if (n <= 0) break;
        run.out.append(buffer, static_cast<std::size_t>(n));
    }
    close(pipeEnds[0]);
    Wait(pid, run);
    run.err = ReadAll(errPath);
    std::filesystem::remove(errPath);
    return run;
}

ProgramRun RunProgramOnTerminal(const std::string& program, const std::vector<std::string>& args,
                                const std::filesystem::path& workDir,
                                const std::vector<std::string>& environment,
                                TerminalStreams streams) {
    ProgramRun run;
    int master = -1, slave = -1;
    struct termios raw {};
    cfmakeraw(&raw);
    if (openpty(&master, &slave, nullptr, &raw, nullptr) != 0) return run;
    const std::filesystem::path outPath = workDir / ".run-stdout";
    Command command = MakeCommand(program, args, environment, workDir);
    const bool outputOnTerminal = streams == TerminalStreams::OutputAndError;
    const pid_t pid = fork();
    if (pid == 0) {
        // Child: only async-signal-safe calls from here on.
        std::signal(SIGPIPE, SIG_DFL);
        if (chdir(workDir.c_str()) != 0) _exit(126);
        int out =
            outputOnTerminal ? slave : open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (out < 0 || dup2(out, 1) < 0 || dup2(slave, 2) < 0) _exit(126);
        close(master);
        execve(program.c_str(), command.argv.data(), command.envp.data());
        _exit(127);
    }
    // The parent's copy would keep the terminal open after the child has ended, and the loop below
    // would wait forever.
    close(slave);
    // Read while the program runs: a full terminal buffer would stop it. Once it has ended and
    // no one holds the terminal any more, the read fails (EIO) instead of waiting.
    char buffer[4096];
    for (;;) {
        const ssize_t n = read(master, buffer, sizeof buffer);
        if (n <= 0) break;
        run.err.append(buffer, static_cast<std::size_t>(n));
    }
    close(master);
    Wait(pid, run);
    if (!outputOnTerminal) {
        run.out = ReadAll(outPath);
        std::filesystem::remove(outPath);
    }
    return run;
}

StartedProgram StartProgram(const std::string& program, const std::vector<std::string>& args,
                            const std::filesystem::path& workDir,
                            const std::vector<std::string>& environment) {
    StartedProgram started;
    // Names other than the .run- files, so a RunProgram call in the same directory does not
    // truncate them.
    started.outPath = workDir / ".started-stdout";
    started.errPath = workDir / ".started-stderr";
    Command command = MakeCommand(program, args, environment, workDir);
    const pid_t pid = fork();
    if (pid == 0)
        ExecChild(program, command, workDir,
                  open(started.outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644),
                  started.errPath);
    started.pid = pid;
    return started;
}

// To be called once for each started program: it reaps the process and removes the files, so a
// second call would find neither.
ProgramRun FinishProgram(const StartedProgram& started) {
    ProgramRun run;
    Wait(started.pid, run);
    run.out = ReadAll(started.outPath);
    run.err = ReadAll(started.errPath);
    std::filesystem::remove(started.outPath);
    std::filesystem::remove(started.errPath);
    return run;
}
