// The text form of the toys around the virtual dongle.
#include <cstdlib>
#include <sstream>

#include "vdongle/toys.h"

namespace kelvora::sf::vdongle {
namespace {

// Turns scenario text into a ToyScenario: a line whose first word is toy describes one toy in
// key=value fields, and another non-blank line holds one delay or search setting. ParseToyScenario
// splits and counts the lines, the Set functions map a key to its field, and the number and yes/no
// helpers convert the value. Numbers run from 0 to 1000000. A false from a helper travels up and
// ends the parse at that line.
bool ParseNumber(const std::string& text, int& value) {
    if (text.empty()) return false;
    char* end = nullptr;
    const long n = std::strtol(text.c_str(), &end, 10);
    if (*end != '\0' || n < 0 || n > 1000000) return false;
    value = static_cast<int>(n);
    return true;
}

bool ParseYesNo(const std::string& text, bool& value) {
    if (text == "yes" || text == "true" || text == "1") return value = true, true;
    if (text == "no" || text == "false" || text == "0") return value = false, true;
    return false;
}

// The comma expression assigns and then yields true. An unknown key yields false, so a misspelt
// key fails the whole text instead of being ignored.
bool SetToyField(const std::string& key, const std::string& value, VirtualToy& toy) {
    if (key == "id") return toy.id = value, true;
    if (key == "name") return toy.name = value, true;
    if (key == "model") return toy.model = value, true;
    if (key == "version") return toy.version = value, true;
    if (key == "status") return ParseNumber(value, toy.status);
    if (key == "device_type") return ParseYesNo(value, toy.answersDeviceType);
    if (key == "advertising") return ParseYesNo(value, toy.advertising);
    return false;
}

// Splits each field at its first equals sign, so name=a=b gives the value a=b. White space ends a
// field, so a value cannot contain a space. A repeated key overwrites the earlier value.
bool ParseToyLine(std::istringstream& fields, VirtualToy& toy) {
    std::string field;
    while (fields >> field) {
        const std::size_t equals = field.find('=');
        if (equals == std::string::npos) return false;
        if (!SetToyField(field.substr(0, equals), field.substr(equals + 1), toy)) return false;
    }
    return !toy.id.empty();
}

bool SetSearchKey(const std::string& key, const std::string& value, ToyScenario& s) {
    if (key == "status_delay_ms") return ParseNumber(value, s.statusDelayMs);
    if (key == "device_type_delay_ms") return ParseNumber(value, s.deviceTypeDelayMs);
    if (key == "search_first_ms") return ParseNumber(value, s.searchFirstMs);
    if (key == "search_interval_ms") return ParseNumber(value, s.searchIntervalMs);
    if (key == "toys_per_search_reply") return ParseNumber(value, s.toysPerSearchReply);
    if (key == "search_ends") return ParseYesNo(value, s.searchEnds);
    return false;
}

}  // namespace

bool ParseToyScenario(const std::string& text, ToyScenario& scenario, std::string& error) {
    // Filling a local copy leaves the caller's scenario unchanged when a later line fails.
    ToyScenario parsed;
    std::istringstream lines(text);
    std::string line;
    int number = 0;
    while (std::getline(lines, line)) {
        // Counted before blank and comment lines are skipped, so the error names the line's place
        // in the text.
        ++number;
        const std::size_t hash = line.find('#');
        if (hash != std::string::npos) line.erase(hash);
        std::istringstream fields(line);
        std::string first;
        if (!(fields >> first)) continue;
        bool ok = false;
        if (first == "toy") {
            VirtualToy toy;
            ok = ParseToyLine(fields, toy);
            if (ok) parsed.toys.push_back(toy);
        } else {
            const std::size_t equals = first.find('=');
            std::string rest;
            // The extra read has to fail: a setting stands alone on its line, so "search_ends=yes
            // search_first_ms=5" is refused.
            ok = equals != std::string::npos && !(fields >> rest) &&
                 SetSearchKey(first.substr(0, equals), first.substr(equals + 1), parsed);
        }
        if (!ok) {
            error = "line " + std::to_string(number) + ": " + line;
            return false;
        }
    }
    scenario = parsed;
    return true;
}

}  // namespace kelvora::sf::vdongle
