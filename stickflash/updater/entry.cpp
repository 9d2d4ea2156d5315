#include "entry.h"

#include <chrono>
#include <cstdint>
#include <exception>
#include <iostream>
#include <memory>
#include <string>

#include "hid/bg21_device.h"
#include "bg21_updater.h"
#include "command_line.h"
#include "firmware_path.h"
#include "log_sink.h"
#include "platform/console.h"
#include "platform/terminal.h"
#include "update_result_codes.h"
#include "terminal_report.h"

namespace kelvora {
namespace sf {

namespace {

void StartLogging(bool on) {
    try {
        init_logging(on ? Info : LogOff);
    } catch (const std::exception&) {
        // The working directory cannot be determined: there is nowhere to put the file, and the
        // lines fall back to the console, as for a directory that cannot be written.
    }
}

// Only a person at a terminal gets the progress and outcome lines; the companion application
// and scripts read the exit status, standard output and the log, which stay as they were.
std::unique_ptr<TerminalReport> ReportForAPerson() {
    if (!StandardErrorIsTerminal()) return nullptr;
    // The empty lines that statements leave with logging off would scroll the progress away.
    omit_console_line_ends(StandardOutputIsTerminal(), true);
    return std::make_unique<TerminalReport>(ConsoleError(),
                                            [] { return std::chrono::steady_clock::now(); });
}

// The path as the command line gave it, for the outcome line; empty when there is none.
std::string FirmwarePathText(int argc, char** argv) {
    try {
        return TakeFirmwarePath(argc, argv).u8string();
    } catch (const std::exception&) {
        return "";  // a text the system cannot convert: the outcome is told without it
    }
}

std::int32_t RunUpdate(int argc, char** argv, UpdateObserver* observer, OutcomeFacts& facts) {
    auto device = std::make_shared<BG21Device>();
    // Not a share: the updater holds the only one. Read only to say why init failed.
    const std::weak_ptr<BG21Device> watched = device;
    auto updater = std::make_shared<BG21Updater>(std::move(device), observer);
    std::int32_t result = updater->init();
    if (result != kResultOk) {
        LogLine(Error, __LINE__, "main") << "init failed:" << result;
        if (const auto found = watched.lock(); found && found->DongleInfo()) {
            facts.dongleFound = true;
            facts.donglePath = found->DongleInfo()->path;
        }
        return result;
    }
    result = updater->execute(argc, argv);
    if (result != kResultOk) LogLine(Error, __LINE__, "main") << "update failed:" << result;
    updater->uninit();
    return result;
}

}  // namespace

int StickflashMain(int argc, char** argv) {
    const Switches switches = ScanSwitches(argc, argv);
    if (switches.help) {
        std::cout << kHelpText << '\n' << std::flush;
        return 0;
    }
    StartLogging(switches.log);
    const std::unique_ptr<TerminalReport> report = ReportForAPerson();
    LogLine(Info, __LINE__, "main") << "enter update program";
    std::int32_t result = kResultOk;
    OutcomeFacts facts;
    try {
        result = RunUpdate(argc, argv, report.get(), facts);
    } catch (const std::exception& e) {
        LogLine(Error, __LINE__, "main") << "exception: " << e.what();
        result = kEntryException;
    } catch (...) {
        LogLine(Error, __LINE__, "main") << "unkonwn exception";
        result = kEntryException;
    }
    if (result == kEntryException)
        LogLine(Error, __LINE__, "main") << "exit after exception, code:" << result;
    if (report) {
        facts.firmwarePath = FirmwarePathText(argc, argv);
        report->Finish(result, facts);
    }
    return result;
}

}  // namespace sf
}  // namespace kelvora
