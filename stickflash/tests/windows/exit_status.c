// Runs a program and records its full exit code. Under Wine the status that reaches the shell
// keeps only the low 8 bits, so 1002 would read as 234 there.
// Usage: exit_status.exe <program> [arguments...]
// The code is written in decimal to the file named by KV_EXIT_STATUS_FILE. The command line
// after this program's own name is handed on unchanged, so the arguments arrive exactly as
// Wine quoted them for us.
#include <windows.h>

#include <stdio.h>
#include <stdlib.h>
#include <wchar.h>

// The program name token follows simpler rules than the arguments: quoted up to the next
// quote, otherwise up to the first blank.
static const wchar_t* SkipProgramName(const wchar_t* line) {
    if (*line == L'"') {
        ++line;
        while (*line && *line != L'"') ++line;
        if (*line) ++line;
    } else {
        while (*line && *line != L' ' && *line != L'\t') ++line;
    }
    while (*line == L' ' || *line == L'\t') ++line;
    return line;
}

int main(void) {
    const char* statusFile = getenv("KV_EXIT_STATUS_FILE");
    const wchar_t* rest = SkipProgramName(GetCommandLineW());
    if (!statusFile || !*rest) {
        fprintf(stderr, "usage: KV_EXIT_STATUS_FILE=<file> exit_status.exe <program> [args]\n");
        return 125;
    }
    wchar_t* commandLine = _wcsdup(rest);
    STARTUPINFOW startup = {0};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process = {0};
    if (!commandLine ||
        !CreateProcessW(NULL, commandLine, NULL, NULL, TRUE, 0, NULL, NULL, &startup, &process)) {
        fprintf(stderr, "exit_status: cannot start %ls (error %lu)\n", rest, GetLastError());
        return 126;
    }
    WaitForSingleObject(process.hProcess, INFINITE);
    DWORD code = 0;
    GetExitCodeProcess(process.hProcess, &code);
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    free(commandLine);

    FILE* out = fopen(statusFile, "w");
    if (!out) return 124;
    fprintf(out, "%lu\n", (unsigned long)code);
    fclose(out);
    return (int)(code & 0xff);
}
