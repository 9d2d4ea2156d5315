/*
 * Turns scenario text into a Scenario, line by line. Lines before the first [dongle] set the bus
 * through SetBusKey; each [dongle] line adds a dongle, and the lines after it go through the
 * DongleKeys table to the newest one. The first line that is not understood ends the parse with
 * its number in `error`. The environment decides between the built-in default and a file that
 * takes the same path through ParseScenario.
 */
#include <cstdlib>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>

#include "vdongle/scenario.h"

namespace kelvora::sf::vdongle {
namespace {

using Setter = std::function<bool(const std::string& value, DongleSetup& dongle)>;

// Strips both ends, including the carriage return that std::getline leaves on files with Windows
// line ends. Text of nothing but blanks gives "", which also keeps npos out of the arithmetic
// below.
std::string Trim(const std::string& text) {
    const char* space = " \t\r\n";
    std::size_t begin = text.find_first_not_of(space);
    if (begin == std::string::npos) return "";
    return text.substr(begin, text.find_last_not_of(space) - begin + 1);
}

bool ParseInt(const std::string& text, long long& value) {
    if (text.empty()) return false;
    char* end = nullptr;
    // Base 0 lets the prefix choose: "0x1A86" is hexadecimal, "010" is octal 8, "10" is decimal.
    value = std::strtoll(text.c_str(), &end, 0);
    // The whole text must have been used, so "12x" is refused, as is "abc", where `end` never
    // moves.
    return *end == '\0';
}

// Knows just these lower-case words; on anything else `value` keeps what it had.
bool ParseBool(const std::string& text, bool& value) {
    if (text == "yes" || text == "1" || text == "true")
        value = true;
    else if (text == "no" || text == "0" || text == "false")
        value = false;
    else
        return false;
    return true;
}

template <typename T>
Setter IntField(T DongleSetup::*field) {
    // Captures the member pointer, not a dongle, so one setter serves whichever dongle it is
    // handed.
    return [field](const std::string& v, DongleSetup& d) {
        long long n = 0;
        if (!ParseInt(v, n)) return false;
        d.*field = static_cast<T>(n);
        return true;
    };
}

template <typename T>
Setter FaultField(T Faults::*field) {
    return [field](const std::string& v, DongleSetup& d) {
        long long n = 0;
        if (!ParseInt(v, n)) return false;
        d.faults.*field = static_cast<T>(n);
        return true;
    };
}

Setter BoolField(bool DongleSetup::*field) {
    return [field](const std::string& v, DongleSetup& d) { return ParseBool(v, d.*field); };
}

// ASCII texts only: enough for the names a test dongle carries.
Setter WideField(std::wstring DongleSetup::*field) {
    return [field](const std::string& v, DongleSetup& d) {
        d.*field = std::wstring(v.begin(), v.end());
        return true;
    };
}

// "index,times": a chunk fault.
Setter ChunkFault(std::int64_t Faults::*index, int Faults::*times) {
    return [index, times](const std::string& v, DongleSetup& d) {
        std::size_t comma = v.find(',');
        long long i = 0, n = 0;
        // Without a comma the test stops before the substr calls that rely on its position. "3,2"
        // gives index 3 and two times; "3," fails because its second half is empty.
        if (comma == std::string::npos || !ParseInt(Trim(v.substr(0, comma)), i) ||
            !ParseInt(Trim(v.substr(comma + 1)), n))
            return false;
        // Stored only after both numbers were read, so a bad pair changes neither field.
        d.faults.*index = i;
        d.faults.*times = static_cast<int>(n);
        return true;
    };
}

// Built once, on the first call, and shared by later parses. A new dongle key needs just an entry
// here; its setter returns false to have the line refused.
const std::map<std::string, Setter>& DongleKeys() {
    static const std::map<std::string, Setter> keys = {
        {"path",
         [](const std::string& v, DongleSetup& d) {
             d.path = v;
             return true;
         }},
        {"vendor", IntField(&DongleSetup::vendorId)},
        {"product", IntField(&DongleSetup::productId)},
        {"manufacturer",
         [](const std::string& v, DongleSetup& d) {
             // "(none)" makes the manufacturer absent, which hid_enumerate shows as a null
             // pointer, while an empty value keeps it present as an empty string.
             d.hasManufacturer = v != "(none)";
             d.manufacturer = d.hasManufacturer ? std::wstring(v.begin(), v.end()) : L"";
             return true;
         }},
        {"product_name", WideField(&DongleSetup::product)},
        {"serial", WideField(&DongleSetup::serial)},
        {"openable", BoolField(&DongleSetup::openable)},
        {"firmware", BoolField(&DongleSetup::firmware)},
        {"start",
         [](const std::string& v, DongleSetup& d) {
             if (v != "application" && v != "bootloader") return false;
             d.start = v == "bootloader" ? StartMode::Bootloader : StartMode::Application;
             return true;
         }},
        {"state_file",
         [](const std::string& v, DongleSetup& d) {
             d.stateFile = v;
             return true;
         }},
        {"flash_file",
         [](const std::string& v, DongleSetup& d) {
             d.flashFile = v;
             return true;
         }},
        {"no_boot_event",
         [](const std::string& v, DongleSetup& d) { return ParseBool(v, d.faults.noBootEvent); }},
        {"boot_version", FaultField(&Faults::bootVersion)},
        {"refuse_chunk", ChunkFault(&Faults::refuseChunkIndex, &Faults::refuseChunkTimes)},
        {"drop_chunk", ChunkFault(&Faults::dropChunkIndex, &Faults::dropChunkTimes)},
        {"refuse_finish", FaultField(&Faults::refuseFinishTimes)},
        {"drop_finish", FaultField(&Faults::dropFinishTimes)},
        {"fail_restart_write", FaultField(&Faults::failRestartWriteTimes)},
        {"bad_length_report", FaultField(&Faults::badLengthReport)},
        {"empty_reports", FaultField(&Faults::emptyReports)},
        {"unplug_after_writes", FaultField(&Faults::unplugAfterWrites)},
        {"fail_write", FaultField(&Faults::failWrite)},
    };
    return keys;
}

// False stands for an unknown key as well as a bad value; the parser reports both with the same
// message.
bool SetBusKey(const std::string& key, const std::string& value, Scenario& s) {
    long long n = 0;
    if (key == "hid_init") {
        if (value != "ok" && value != "fail") return false;
        s.initFails = value == "fail";
        return true;
    }
    if (key == "enumerate_throws") {
        if (value == "no")
            s.enumerateThrows = Scenario::Throw::No;
        else if (value == "std")
            s.enumerateThrows = Scenario::Throw::StdException;
        else if (value == "other")
            s.enumerateThrows = Scenario::Throw::Other;
        else
            return false;
        return true;
    }
    if (key == "write_count") {
        if (value == "handed")
            s.writeCount = WriteCount::Handed;
        else if (value == "65")
            s.writeCount = WriteCount::Padded;
        else if (value == "2")
            s.writeCount = WriteCount::Short;
        else
            return false;
        return true;
    }
    // The comma operator assigns first and then returns true; returning the assignment itself
    // would turn a valid 0 into a refusal. A negative number fails the condition and ends at the
    // final return.
    if (key == "latency_ms" && ParseInt(value, n) && n >= 0) return s.latencyMs = int(n), true;
    if (key == "reboot_ms" && ParseInt(value, n) && n >= 0) return s.rebootMs = int(n), true;
    return false;
}

}  // namespace

// Differs from an empty scenario file, which parses to a bus without dongles and with a latency of
// 0.
Scenario DefaultScenario() {
    Scenario s;
    s.latencyMs = 1;
    s.dongles.emplace_back();
    return s;
}

bool ParseScenario(const std::string& text, Scenario& scenario, std::string& error) {
    Scenario s;
    std::istringstream in(text);
    std::string raw;
    for (int number = 1; std::getline(in, raw); ++number) {
        // Everything from the first "#" is a comment, even inside a value. Without one, find gives
        // npos and substr keeps the whole line.
        std::string line = Trim(raw.substr(0, raw.find('#')));
        if (line.empty()) continue;
        if (line == "[dongle]") {
            s.dongles.emplace_back();
            // Replaces the struct's fixed default so that dongles get distinct paths: the second
            // is "vdongle-1", unless a path line overrides it.
            s.dongles.back().path = "vdongle-" + std::to_string(s.dongles.size() - 1);
            continue;
        }
        std::size_t eq = line.find('=');
        std::string key = Trim(line.substr(0, eq));
        // Splits at the first "=", so a value may contain more of them. A line without one leaves
        // `ok` false below.
        std::string value = eq == std::string::npos ? "" : Trim(line.substr(eq + 1));
        bool ok = false;
        // Position decides the meaning of a key: latency_ms after a [dongle] line is looked up
        // among the dongle keys and refused.
        if (eq != std::string::npos && s.dongles.empty()) {
            ok = SetBusKey(key, value, s);
        } else if (eq != std::string::npos) {
            auto setter = DongleKeys().find(key);
            ok = setter != DongleKeys().end() && setter->second(value, s.dongles.back());
        }
        if (!ok) {
            error = "scenario line " + std::to_string(number) + ": " + line;
            return false;
        }
    }
    // The result is handed over only here, so a failed parse leaves the caller's scenario as it
    // was.
    scenario = s;
    return true;
}

bool LoadScenarioFromEnvironment(Scenario& scenario, std::string& error) {
    const char* path = std::getenv(kScenarioEnv);
    // A variable that is set but empty counts as unset.
    if (path == nullptr || *path == '\0') {
        scenario = DefaultScenario();
        return true;
    }
    std::ifstream file(path, std::ios::binary);
    if (!file) {
        error = std::string("cannot read scenario file ") + path;
        return false;
    }
    std::ostringstream text;
    text << file.rdbuf();
    return ParseScenario(text.str(), scenario, error);
}

}  // namespace kelvora::sf::vdongle
