#pragma once
// The abstract dongle device: every other unit talks to the USB dongle through these operations.
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "device/device_callbacks.h"
#include "device/device_result_codes.h"

namespace kelvora {
namespace sf {

// One message to or from the dongle: text lines and binary bootloader packets alike.
using Message = std::string;

class DeviceBase {
 public:
    DeviceBase() = default;
    virtual ~DeviceBase() = default;
    DeviceBase(const DeviceBase&) = delete;
    DeviceBase& operator=(const DeviceBase&) = delete;

    virtual std::int32_t OnWrite(const Message& message) = 0;
    virtual std::int32_t OnRead(Message& reply, std::int32_t timeout) = 0;
    virtual void Close() = 0;
    virtual std::int32_t Open() = 0;
    virtual std::int32_t SearchToys(ToyHandler onToy, StopRequest shouldStop);
    virtual std::int32_t SendAndCollect(Message message, std::vector<std::string>& lines,
                                        std::int32_t attempts, LineTest test);
    virtual std::int32_t BeginTransfer() = 0;
    virtual std::int32_t EndTransfer() = 0;
    virtual Message MakeStopSearchMessage();
    virtual Message MakeStatusMessage();
    virtual Message MakeDeviceTypeMessage(std::string id);
    virtual Message MakeSearchMessage();
    virtual Message MakeToyCommandMessage(const char* id, std::int32_t code, std::int32_t value);
    virtual Message MakeConnectMessage(const char* id);
    virtual Message MakeDisconnectMessage(const char* id);

 protected:
    std::mutex mutex;
};

}  // namespace sf
}  // namespace kelvora
