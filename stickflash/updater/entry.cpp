#include "entry.h"

#include <cstdint>
#include <exception>
#include <iostream>
#include <memory>

#include "bg21_device.h"
#include "bg21_updater.h"
#include "command_line.h"
#include "log_sink.h"
#include "update_result_codes.h"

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

std::int32_t RunUpdate(int argc, char** argv) {
    auto device = std::make_shared<BG21Device>();
    auto updater = std::make_shared<BG21Updater>(std::move(device));
    std::int32_t result = updater->init();
    if (result != kResultOk) {
        LogLine(Error, __LINE__, "main") << "init failed:" << result;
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
    LogLine(Info, __LINE__, "main") << "enter update program";
    std::int32_t result = kResultOk;
    try {
        result = RunUpdate(argc, argv);
    } catch (const std::exception& e) {
        LogLine(Error, __LINE__, "main") << "exception: " << e.what();
        result = kEntryException;
    } catch (...) {
        LogLine(Error, __LINE__, "main") << "unkonwn exception";
        result = kEntryException;
    }
    if (result == kEntryException)
        LogLine(Error, __LINE__, "main") << "exit after exception, code:" << result;
    return result;
}

}  // namespace sf
}  // namespace kelvora
