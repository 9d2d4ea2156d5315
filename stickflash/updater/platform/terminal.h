#pragma once
// Whether a person may be watching: the console streams are terminals rather than files or
// pipes read by another program.
bool StandardOutputIsTerminal();
bool StandardErrorIsTerminal();
