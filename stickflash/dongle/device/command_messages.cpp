/*
 * Turns requests into framed one-line JSON messages for the dongle's application firmware. The
 * Make functions differ only in the members they list; BuildMessage collects these in a JSON
 * document, prints it and passes the text to FrameCommandText. Toy commands first go through
 * ToyCommandText, which looks up a numeric code in a fixed table. An empty Message means that no
 * command could be built, and nothing here sends anything or keeps state between calls.
 */
#include "device/command_messages.h"

#include <initializer_list>
#include <utility>

#include "json/cjson_object.h"
#include "device/protocol_vocabulary.h"

namespace kelvora {
namespace sf {

namespace {

using Member = std::pair<const char*, std::string>;

// Adds text members in order, prints the document compactly and frames it. The results of Add
// are not looked at: the message is whatever the document holds.
Message BuildMessage(std::initializer_list<Member> members, bool eager = false) {
    neb::CJsonObject document;
    for (const Member& member : members) document.Add(member.first, member.second);
    // Added last and as an integer, so it prints as 1 without quotes, unlike the text members.
    if (eager) document.Add(protocol::kEager, std::int64_t{1});
    return FrameCommandText(document.ToString());
}

// With withValue false, the text must be complete, including its closing semicolon; with true, it
// must lack one, since ToyCommandText appends the value and the semicolon.
struct ToyCommand {
    std::int32_t code;
    const char* text;
    bool withValue;
};

// Searched from the top, so the first entry with a code wins and codes should stay unique. Texts
// may repeat: 120 and 201 both select kFlash.
constexpr ToyCommand kToyCommands[] = {
    {100, protocol::kPowerOff, false},   {101, protocol::kVibrate, true},
    {102, protocol::kRotate, true},      {103, protocol::kRotateTrue, true},
    {104, protocol::kRotateFalse, true}, {105, protocol::kRotateChange, false},
    {113, protocol::kVibrate1, true},    {114, protocol::kVibrate2, true},
    {120, protocol::kFlash, false},      {201, protocol::kFlash, false},
    {210, protocol::kLightOff, false},   {211, protocol::kLightOn, false},
    {212, protocol::kGetLight, false},   {220, protocol::kALightOff, false},
    {221, protocol::kALightOn, false},   {222, protocol::kGetAlight, false},
    {300, protocol::kBattery, false},    {310, protocol::kDeviceType, false},
    {330, protocol::kAirIn, true},       {331, protocol::kAirOut, true},
    {332, protocol::kAirLevel, true},    {400, protocol::kStartMove, true},
    {401, protocol::kStopMove, false},   {402, protocol::kFinger, true},
    {403, protocol::kThrusting, true},
};

}  // namespace

Message FrameCommandText(const std::string& body) {
    // Built by count because a "\0" literal would convert to an empty string and lose the leading
    // byte. The body "{}" becomes five bytes: zero, the two braces, carriage return, line feed.
    Message message(1, '\0');
    message += body;
    message += "\r\n";
    return message;
}

Message MakeDfuMessage() {
    return BuildMessage(
        {{protocol::kType, protocol::kTypeUsb}, {protocol::kFunc, protocol::kFuncDfu}});
}

bool ToyCommandText(std::int32_t code, std::int32_t value, std::string& text) {
    for (const ToyCommand& command : kToyCommands) {
        if (command.code != code) continue;
        text = command.text;
        // Code 103 with value 5 gives "Rotate:True:5;", while code 300 gives "Battery;" whatever
        // the value. The value is not range-checked, so a negative one keeps its sign.
        if (command.withValue) text += ":" + std::to_string(value) + ";";
        return true;
    }
    // On an unknown code, text is left as the caller passed it.
    return false;
}

Message DeviceBase::MakeSearchMessage() {
    return BuildMessage(
        {{protocol::kType, protocol::kTypeUsb}, {protocol::kFunc, protocol::kFuncSearch}});
}

Message DeviceBase::MakeStopSearchMessage() {
    return BuildMessage(
        {{protocol::kType, protocol::kTypeUsb}, {protocol::kFunc, protocol::kFuncStopSearch}});
}

Message DeviceBase::MakeStatusMessage() {
    return BuildMessage(
        {{protocol::kType, protocol::kTypeToy}, {protocol::kFunc, protocol::kFuncStatusRequest}});
}

Message DeviceBase::MakeDeviceTypeMessage(std::string id) {
    return BuildMessage({{protocol::kType, protocol::kTypeToy},
                         {protocol::kFunc, protocol::kFuncCommand},
                         {protocol::kId, std::move(id)},
                         {protocol::kCmd, protocol::kDeviceType}});
}

// A missing id gives no message at all rather than a command the dongle cannot route.
Message DeviceBase::MakeConnectMessage(const char* id) {
    if (id == nullptr) return Message();
    return BuildMessage({{protocol::kType, protocol::kTypeToy},
                         {protocol::kFunc, protocol::kFuncConnect},
                         {protocol::kId, id}},
                        true);
}

Message DeviceBase::MakeDisconnectMessage(const char* id) {
    // Tested first because constructing a std::string from a null pointer is undefined.
    // SendAndCollect takes the empty message as nothing to send: it neither writes nor reads and
    // returns kResultOk.
    if (id == nullptr) return Message();
    return BuildMessage({{protocol::kType, protocol::kTypeToy},
                         {protocol::kFunc, protocol::kFuncDisconnect},
                         {protocol::kId, id}});
}

Message DeviceBase::MakeToyCommandMessage(const char* id, std::int32_t code, std::int32_t value) {
    if (id == nullptr) return Message();
    std::string text;
    // An unknown code, such as 999, ends like a null id, in an empty message, so the caller cannot
    // tell the two apart.
    if (!ToyCommandText(code, value, text)) return Message();
    return BuildMessage({{protocol::kType, protocol::kTypeToy},
                         {protocol::kFunc, protocol::kFuncCommand},
                         {protocol::kId, id},
                         {protocol::kCmd, text}});
}

}  // namespace sf
}  // namespace kelvora
