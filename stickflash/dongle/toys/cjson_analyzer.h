#pragma once
// One dongle reply, analysed: which side it concerns, which operation it answers, its result and
// the fields of its "data" member.
#include <cstdint>
#include <memory>
#include <string>

namespace kelvora {
namespace sf {

class CJsonAnalyzer {
 public:
    struct Data {
        std::string id;
        std::string data;
        std::string name;
        std::string deviceType;
        std::int32_t status = 0;
    };

    // Nothing for an empty text or one that does not start with a JSON value.
    static std::shared_ptr<CJsonAnalyzer> Analyze(const std::string& reply);

    std::int32_t type = -1;  // 0: "usb", 1: "toy", -1: anything else
    std::int32_t func = -1;  // code of the "func" text, -1 when the text is not known
    std::int32_t result = 0;
    std::shared_ptr<Data> data;
};

// Codes of the "func" texts, matched exactly.
constexpr std::int32_t kFuncSearch = 0;
constexpr std::int32_t kFuncStopSearch = 1;
constexpr std::int32_t kFuncConnect = 2;
constexpr std::int32_t kFuncStatus = 3;
constexpr std::int32_t kFuncToyData = 4;
constexpr std::int32_t kFuncCommand = 5;
constexpr std::int32_t kFuncDisconnect = 6;

// The code of a "func" text, or -1.
std::int32_t FunctionCode(const std::string& func);

}  // namespace sf
}  // namespace kelvora
