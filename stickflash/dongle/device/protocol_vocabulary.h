#pragma once

namespace kelvora {
namespace sf {

// The texts of the dongle protocol, shared by the command builders and the reply analysis.
namespace protocol {

// Toy commands sent with a value: the builder appends ":" value ";".
constexpr char kVibrate[] = "Vibrate";
constexpr char kVibrate1[] = "Vibrate1";
constexpr char kVibrate2[] = "Vibrate2";
constexpr char kRotate[] = "Rotate";
constexpr char kRotateTrue[] = "Rotate:True";
constexpr char kRotateFalse[] = "Rotate:False";
constexpr char kAirIn[] = "Air:In";
constexpr char kAirOut[] = "Air:Out";
constexpr char kAirLevel[] = "Air:Level";
constexpr char kStartMove[] = "StartMove";
constexpr char kFinger[] = "Finger";
constexpr char kThrusting[] = "Thrusting";

// Complete toy commands.
constexpr char kRotateChange[] = "RotateChange;";
constexpr char kBattery[] = "Battery;";
constexpr char kGetLight[] = "GetLight;";
constexpr char kLightOn[] = "Light:on;";
constexpr char kLightOff[] = "Light:off;";
constexpr char kALightOn[] = "ALight:On;";
constexpr char kALightOff[] = "ALight:Off;";
constexpr char kGetAlight[] = "GetAlight;";
constexpr char kFlash[] = "Flash;";
constexpr char kDeviceType[] = "DeviceType;";
constexpr char kPowerOff[] = "PowerOff;";
constexpr char kStopMove[] = "StopMove;";

// Member names of commands and replies.
constexpr char kType[] = "type";
constexpr char kFunc[] = "func";
constexpr char kId[] = "id";
constexpr char kCmd[] = "cmd";
constexpr char kEager[] = "eager";
constexpr char kStatus[] = "status";
constexpr char kResult[] = "result";
constexpr char kData[] = "data";
constexpr char kName[] = "name";
constexpr char kDeviceTypeMember[] = "deviceType";

// Protocol members that nothing here reads or writes yet.
constexpr char kDataStatus[] = "dataStatus";
constexpr char kToyName[] = "toyName";
constexpr char kToyFullName[] = "toyFullName";
constexpr char kToyVersion[] = "toyVersion";
constexpr char kToyType[] = "toyType";

// "type" values.
constexpr char kTypeUsb[] = "usb";
constexpr char kTypeToy[] = "toy";

// "func" values.
constexpr char kFuncSearch[] = "search";
constexpr char kFuncStopSearch[] = "stopSearch";
constexpr char kFuncConnect[] = "connect";
constexpr char kFuncStatus[] = "status";
constexpr char kFuncToyData[] = "toyData";
constexpr char kFuncCommand[] = "command";
// Spelled as the dongle's firmware reads it; kept for the wire.
constexpr char kFuncDisconnect[] = "disConnect";
constexpr char kFuncDfu[] = "DFU";
// The status request is spelled with two s on the wire; the reply answers as "status".
constexpr char kFuncStatusRequest[] = "statuss";

}  // namespace protocol

}  // namespace sf
}  // namespace kelvora
