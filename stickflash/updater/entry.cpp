#include "entry.h"

#include <chrono>
#include <cstdint>
#include <exception>
#include <iomanip>
#include <iostream>
#include <memory>
#include <string>
#include <system_error>
#include <vector>

#include "command_line.h"
#include "dongle_list.h"
#include "firmware_path.h"
#include "hid/bg21_device.h"
#include "log_sink.h"
#include "platform/console.h"
#include "platform/interruption.h"
#include "platform/terminal.h"
#include "terminal_report.h"
#include "update_result_codes.h"
#include "bg21_updater.h"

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

std::uint64_t FirmwareSize(int argc, char** argv) {
    try {
        std::error_code error;
        const std::uintmax_t size = std::filesystem::file_size(TakeFirmwarePath(argc, argv), error);
        return error ? 0 : size;
    } catch (const std::exception&) {
        return 0;
    }
}

std::string NameOf(const CDongleInfo& dongle) {
    return dongle.serialNumber.empty() ? dongle.path : dongle.serialNumber;
}

std::string ChoiceText(const Switches& switches) {
    std::string choice;
    if (!switches.serial.empty()) choice = "serial " + switches.serial;
    if (!switches.path.empty()) choice += (choice.empty() ? "path " : " and path ") + switches.path;
    return choice;
}

// Several dongles and no choice: the first is taken, as a single-dongle caller expects; a person
// learns which, and how to take another.
void NameTheOthers(const std::vector<CDongleInfo>& found, std::ostream& terminal) {
    if (found.size() < 2) return;
    std::string others;
    for (std::size_t i = 1; i < found.size(); ++i)
        others += (i > 1 ? ", " : "") + NameOf(found[i]) + " (" + found[i].path + ")";
    terminal << "stickflash: " << found.size() << " dongles; updating " << NameOf(found[0])
             << ", not " << others << "; choose one with --serial=S or --path=P\n"
             << std::flush;
}

struct RunContext {
    const Switches& switches;
    TerminalReport* report;
    OutcomeFacts& facts;
};

std::int32_t RunUpdate(int argc, char** argv, RunContext run) {
    auto device = std::make_shared<BG21Device>();
    device->Choose({run.switches.serial, run.switches.path});
    // Not a share: the updater holds the only one. Read only to tell what init found.
    const std::weak_ptr<BG21Device> watched = device;
    auto updater = std::make_shared<BG21Updater>(std::move(device), run.report,
                                                 [] { return InterruptionRequested(); });
    std::int32_t result = updater->init();
    std::vector<CDongleInfo> found;
    std::shared_ptr<CDongleInfo> chosen;
    if (const auto d = watched.lock()) {
        found = d->FoundDongles();
        chosen = d->DongleInfo();
    }
    for (const CDongleInfo& d : found) run.facts.serialsFound.push_back(NameOf(d));
    if (result != kResultOk) {
        LogLine(Error, __LINE__, "main") << "init failed:" << result;
        if (chosen) {
            run.facts.dongleFound = true;
            run.facts.donglePath = chosen->path;
        }
        return result;
    }
    run.facts.dongleName = NameOf(*chosen);
    // A caller with one dongle and none of the choices reads the log it always read.
    if (!run.facts.choice.empty() || found.size() > 1) {
        LogLine(Info, __LINE__, "main") << "dongle: path " << std::quoted(chosen->path)
                                        << " serial " << std::quoted(chosen->serialNumber);
    }
    if (run.report && run.facts.choice.empty()) NameTheOthers(found, ConsoleError());
    result = updater->execute(argc, argv);
    if (result != kResultOk) LogLine(Error, __LINE__, "main") << "update failed:" << result;
    updater->uninit();
    return result;
}

// An exception that reaches the entry ends the run with its own code, logged once.
template <class Run>
std::int32_t Guarded(const Run& run) {
    try {
        return run();
    } catch (const std::exception& e) {
        LogLine(Error, __LINE__, "main") << "exception: " << e.what();
    } catch (...) {
        LogLine(Error, __LINE__, "main") << "unkonwn exception";
    }
    return kEntryException;
}

std::int32_t List(const Switches& switches) {
    StartLogging(switches.log);
    // The listing owns standard output: no empty statement lines between its lines.
    omit_console_line_ends(true, true);
    const std::int32_t result = Guarded([] { return ListDongles(std::cout); });
    if (result != kResultOk && StandardErrorIsTerminal()) {
        OutcomeFacts facts;
        ConsoleError() << OutcomeLine(result, facts) << '\n' << std::flush;
    }
    return result;
}

void WarnOfIgnoredArguments(const Switches& switches) {
    if (switches.ignored.empty() || !StandardErrorIsTerminal()) return;
    std::string names;
    for (const std::string& arg : switches.ignored) names += (names.empty() ? "" : " ") + arg;
    ConsoleError() << "stickflash: ignored (not an option of stickflash): " << names << '\n'
                   << std::flush;
}

}  // namespace

int StickflashMain(int argc, char** argv) {
    const Switches switches = ScanSwitches(argc, argv);
    if (switches.help) {
        std::cout << kHelpText;
        if (StandardOutputIsTerminal()) std::cout << '\n' << kHelpMoreText;
        std::cout << '\n' << std::flush;
        return 0;
    }
    WarnOfIgnoredArguments(switches);
    if (switches.version) {
        std::cout << "stickflash " << KV_STICKFLASH_VERSION << '\n' << std::flush;
        return 0;
    }
    if (switches.list) return List(switches);
    HoldInterruptions();
    StartLogging(switches.log);
    const std::unique_ptr<TerminalReport> report = ReportForAPerson();
    LogLine(Info, __LINE__, "main") << "enter update program";
    OutcomeFacts facts;
    facts.choice = ChoiceText(switches);
    const std::int32_t result = Guarded([&] {
        return RunUpdate(argc, argv, {switches, report.get(), facts});
    });
    if (result == kEntryException)
        LogLine(Error, __LINE__, "main") << "exit after exception, code:" << result;
    if (report) {
        facts.firmwarePath = FirmwarePathText(argc, argv);
        facts.imageSize = FirmwareSize(argc, argv);
        report->Finish(result, facts);
    }
    return result;
}

}  // namespace sf
}  // namespace kelvora
