#include <windows.h>

#include "platform/terminal.h"

namespace kelvora {
namespace sf {

namespace {

// _isatty also says yes for NUL and other character devices; only a console has a mode.
bool IsConsole(DWORD which) {
    const HANDLE handle = GetStdHandle(which);
    DWORD mode = 0;
    return handle != nullptr && handle != INVALID_HANDLE_VALUE &&
           GetConsoleMode(handle, &mode) != 0;
}

}  // namespace

bool StandardOutputIsTerminal() {
    return IsConsole(STD_OUTPUT_HANDLE);
}
bool StandardErrorIsTerminal() {
    return IsConsole(STD_ERROR_HANDLE);
}

}  // namespace sf
}  // namespace kelvora
