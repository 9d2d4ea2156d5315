/*
 * Turns one reply text into a CJsonAnalyzer: Analyze parses the JSON, maps the type and func texts
 * to codes, reads the result and has ReadData fill the data part. Both codes must be set before
 * the data part, because together they decide which of its members are read. An unknown type or
 * func text does not fail the analysis; it leaves -1.
 */
#include "toys/cjson_analyzer.h"

#include <map>

#include "json/cjson_object.h"
#include "device/protocol_vocabulary.h"

namespace kelvora {
namespace sf {

namespace {

constexpr std::int32_t kTypeUsb = 0;
constexpr std::int32_t kTypeToy = 1;

// With usbReply set, only deviceType is filled, and id, data and name stay empty with status 0;
// otherwise deviceType is the one left empty.
std::shared_ptr<CJsonAnalyzer::Data> ReadData(const neb::CJsonObject& sub, bool usbReply) {
    auto data = std::make_shared<CJsonAnalyzer::Data>();
    if (usbReply) {
        data->deviceType = sub.GetText(protocol::kDeviceTypeMember);
        return data;
    }
    data->id = sub.GetText(protocol::kId);
    data->data = sub.GetText(protocol::kData);
    data->name = sub.GetText(protocol::kName);
    sub.Get(protocol::kStatus, data->status);
    return data;
}

}  // namespace

std::int32_t FunctionCode(const std::string& func) {
    // Built once; the language makes the first use safe when several threads race to it.
    static const std::map<std::string, std::int32_t> kCodes = {
        {protocol::kFuncSearch, kFuncSearch},         {protocol::kFuncStopSearch, kFuncStopSearch},
        {protocol::kFuncConnect, kFuncConnect},       {protocol::kFuncStatus, kFuncStatus},
        {protocol::kFuncToyData, kFuncToyData},       {protocol::kFuncCommand, kFuncCommand},
        {protocol::kFuncDisconnect, kFuncDisconnect},
    };
    const auto it = kCodes.find(func);
    // The known codes run from 0 to 6, so -1 cannot be mistaken for a search, which is 0.
    return it == kCodes.end() ? -1 : it->second;
}

std::shared_ptr<CJsonAnalyzer> CJsonAnalyzer::Analyze(const std::string& reply) {
    if (reply.empty()) return nullptr;
    neb::CJsonObject document;
    if (!document.Parse(reply)) return nullptr;

    auto analysis = std::make_shared<CJsonAnalyzer>();
    const std::string type = document.GetText(protocol::kType);
    if (type == protocol::kTypeUsb) {
        analysis->type = kTypeUsb;
    } else if (type == protocol::kTypeToy) {
        analysis->type = kTypeToy;
    }
    analysis->func = FunctionCode(document.GetText(protocol::kFunc));
    document.Get(protocol::kResult, analysis->result);

    neb::CJsonObject sub;
    // Without a data object the pointer stays null, so callers must test it before use, as
    // ParseToy does.
    if (document.Get(protocol::kData, sub)) {
        // A dongle reply other than a search result describes the dongle itself.
        const bool usbReply = analysis->type == kTypeUsb && analysis->func != kFuncSearch;
        analysis->data = ReadData(sub, usbReply);
    }
    return analysis;
}

}  // namespace sf
}  // namespace kelvora
