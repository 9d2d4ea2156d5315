/*
 * Pins the exact bytes of the command messages built for the dongle. Expected texts pass through
 * Framed, which adds the leading zero byte and the closing line break that the builders must add
 * too, and literal sizes serve as a second check. Search, stop, status and DFU texts are fixed,
 * toy messages carry an id, and MakeToyCommandMessage turns a numeric code and a value into the
 * command text. A null id or an unknown code gives an empty string, without even the frame.
 */
#include <gtest/gtest.h>

#include "device/command_messages.h"
#include "scripted_device.h"

using namespace kelvora::sf;

namespace {

// The zero byte is built by count because a literal "\0" would convert to an empty string. The
// frame costs three bytes, so the 27-byte DFU body becomes a 30-byte message.
Message Framed(const std::string& body) {
    return std::string(1, '\0') + body + "\r\n";
}

}  // namespace

TEST(CommandMessages, FixedMessagesByteForByte) {
    ScriptedDevice device;
    EXPECT_EQ(device.MakeSearchMessage(), Framed(R"({"type":"usb","func":"search"})"));
    EXPECT_EQ(device.MakeStopSearchMessage(), Framed(R"({"type":"usb","func":"stopSearch"})"));
    EXPECT_EQ(device.MakeStatusMessage(), Framed(R"({"type":"toy","func":"statuss"})"));
    const Message dfu = MakeDfuMessage();
    EXPECT_EQ(dfu.size(), 30u);
    EXPECT_EQ(dfu, Framed(R"({"type":"usb","func":"DFU"})"));
    EXPECT_EQ(device.MakeSearchMessage().size(), 33u);
    EXPECT_EQ(device.MakeStopSearchMessage().size(), 37u);
    EXPECT_EQ(device.MakeStatusMessage().size(), 34u);
}

TEST(CommandMessages, ToyMessagesCarryTheId) {
    ScriptedDevice device;
    EXPECT_EQ(device.MakeDeviceTypeMessage("ab12"),
              Framed(R"({"type":"toy","func":"command","id":"ab12","cmd":"DeviceType;"})"));
    EXPECT_EQ(device.MakeConnectMessage("ab12"),
              Framed(R"({"type":"toy","func":"connect","id":"ab12","eager":1})"));
    EXPECT_EQ(device.MakeDisconnectMessage("ab12"),
              Framed(R"({"type":"toy","func":"disConnect","id":"ab12"})"));
    // The first number is the body with an empty id, then come 4 bytes of id and 3 of frame: 59 +
    // 4 + 3 = 66.
    EXPECT_EQ(device.MakeDeviceTypeMessage("ab12").size(), 59u + 4 + 3);
    EXPECT_EQ(device.MakeConnectMessage("ab12").size(), 49u + 4 + 3);
    EXPECT_EQ(device.MakeDisconnectMessage("ab12").size(), 42u + 4 + 3);
}

TEST(CommandMessages, IdIsEscapedSoTheMessageStaysOneLine) {
    ScriptedDevice device;
    EXPECT_EQ(device.MakeConnectMessage("a\"b\nc\\"),
              Framed(R"({"type":"toy","func":"connect","id":"a\"b\nc\\","eager":1})"));
    EXPECT_EQ(device.MakeDisconnectMessage(""),
              Framed(R"({"type":"toy","func":"disConnect","id":""})"));
    // The explicit length 5 keeps the zero byte in the argument. The id ends there, so z is
    // dropped, while the control byte before it survives as an escape.
    EXPECT_EQ(device.MakeDeviceTypeMessage(std::string("x\x01y\0z", 5)),
              Framed(R"({"type":"toy","func":"command","id":"x\u0001y","cmd":"DeviceType;"})"));
}

TEST(CommandMessages, MissingIdGivesNoMessage) {
    ScriptedDevice device;
    EXPECT_EQ(device.MakeToyCommandMessage(nullptr, 101, 10), "");
    EXPECT_EQ(device.MakeConnectMessage(nullptr), "");
    EXPECT_EQ(device.MakeDisconnectMessage(nullptr), "");
}

TEST(CommandMessages, EveryToyCommandCode) {
    const std::pair<std::int32_t, const char*> table[] = {
        {100, "PowerOff;"},       {101, "Vibrate:10;"},      {102, "Rotate:10;"},
        {103, "Rotate:True:10;"}, {104, "Rotate:False:10;"}, {105, "RotateChange;"},
        {113, "Vibrate1:10;"},    {114, "Vibrate2:10;"},     {120, "Flash;"},
        {201, "Flash;"},          {210, "Light:off;"},       {211, "Light:on;"},
        {212, "GetLight;"},       {220, "ALight:Off;"},      {221, "ALight:On;"},
        {222, "GetAlight;"},      {300, "Battery;"},         {310, "DeviceType;"},
        {330, "Air:In:10;"},      {331, "Air:Out:10;"},      {332, "Air:Level:10;"},
        {400, "StartMove:10;"},   {401, "StopMove;"},        {402, "Finger:10;"},
        {403, "Thrusting:10;"},
    };
    ScriptedDevice device;
    // The value 10 is passed for every code, so entries such as "Battery;" also prove that
    // commands without a number ignore it. Codes 120 and 201 share one text.
    for (const auto& entry : table) {
        const std::string body = std::string(R"({"type":"toy","func":"command","id":"T","cmd":")") +
                                 entry.second + "\"}";
        const Message message = device.MakeToyCommandMessage("T", entry.first, 10);
        EXPECT_EQ(message, Framed(body)) << entry.first;
        // For code 101 this is 48 + 1 + 11 + 3 = 63, with "Vibrate:10;" as the 11 bytes.
        EXPECT_EQ(message.size(), 48u + 1 + std::string(entry.second).size() + 3);
    }
}

TEST(CommandMessages, ValueFormsAndUnknownCodes) {
    ScriptedDevice device;
    EXPECT_EQ(device.MakeToyCommandMessage("T", 101, -3),
              Framed(R"({"type":"toy","func":"command","id":"T","cmd":"Vibrate:-3;"})"));
    EXPECT_EQ(device.MakeToyCommandMessage("T", 101, 0),
              Framed(R"({"type":"toy","func":"command","id":"T","cmd":"Vibrate:0;"})"));
    // Values are not clamped, and the lowest 32-bit integer is the hard one: it has no positive
    // counterpart to negate into.
    EXPECT_EQ(device.MakeToyCommandMessage("T", 403, INT32_MIN),
              Framed(R"({"type":"toy","func":"command","id":"T","cmd":"Thrusting:-2147483648;"})"));
    EXPECT_EQ(device.MakeToyCommandMessage("T", 300, 77),
              Framed(R"({"type":"toy","func":"command","id":"T","cmd":"Battery;"})"));
    EXPECT_EQ(device.MakeToyCommandMessage("ab12", 310, 5), device.MakeDeviceTypeMessage("ab12"));
    for (std::int32_t unknown : {106, 0, -1, 99, 311, 1000}) {
        EXPECT_EQ(device.MakeToyCommandMessage("T", unknown, 1), "") << unknown;
    }
}

TEST(CommandMessages, FrameCommandText) {
    // The length is given because the text starts with a zero byte, where a plain C string would
    // end at once.
    EXPECT_EQ(FrameCommandText("{}"), std::string("\0{}\r\n", 5));
    EXPECT_EQ(FrameCommandText(""), std::string("\0\r\n", 3));
}
