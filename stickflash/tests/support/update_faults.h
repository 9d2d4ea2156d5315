#pragma once
// Faults of the dongle that end an update, with the exit code each one gives and the
// log line where the failure is decided. The update procedure's unit suite and the program's
// end-to-end suite both run every row.
#include <cstdint>
#include <ostream>

struct UpdateFault {
    const char* name;
    const char* faults;  // lines of the dongle's scenario section (format in sim/README.md)
    std::int32_t code;
    const char* decidedIn;  // function and message of the log line that decides the failure
    const char* decidedLine;
};

// gtest prints the case by its name, in failure messages and in the test list.
inline void PrintTo(const UpdateFault& c, std::ostream* os) {
    *os << c.name;
}

constexpr char kUpdateExecute[] = "kelvora::sf::BG21Updater::execute";
constexpr char kUpdateNotify[] = "kelvora::sf::BG21Updater::notify_updated";
constexpr char kUpdateRestart[] = "kelvora::sf::BG21Updater::restart_device";
constexpr char kStartSendFile[] = "[bg21] start send file data:\"fw.gbl\"";
constexpr char kFinishRefused[] = "[bg21] SendBootloaderDFUCmd[0x03] code: 1104";

// Images of 1000 bytes or more: every chunk index below exists.
const UpdateFault kUpdateFaults[] = {
    {"no_boot_event", "no_boot_event = yes\n", 1101, kUpdateExecute,
     "[bg21] send dfu command failed. code:1101"},
    {"other_bootloader_version", "boot_version = 0x02020000\n", 1101, kUpdateExecute,
     "[bg21] send dfu command failed. code:1101"},
    {"switch_write_fails", "fail_write = 1\n", 1100, kUpdateExecute,
     "[bg21] send dfu command failed. code:1100"},
    {"chunk_refused_three_times", "refuse_chunk = 17, 3\n", 1104, kUpdateExecute, kStartSendFile},
    {"chunk_unanswered_three_times", "drop_chunk = 5, 3\n", 1103, kUpdateExecute, kStartSendFile},
    {"chunk_write_fails", "unplug_after_writes = 4\n", 1102, kUpdateExecute, kStartSendFile},
    {"finish_refused_three_times", "refuse_finish = 3\n", 1130, kUpdateNotify, kFinishRefused},
    {"finish_unanswered_three_times", "drop_finish = 3\n", 1130, kUpdateNotify,
     "[bg21] SendBootloaderDFUCmd[0x03] code: 1103"},
    {"restart_write_fails", "fail_restart_write = 3\n", 1103, kUpdateRestart,
     "[bg21] RestartFromBootloader code: 1103"},
};
