#pragma once
// The simulated USB bus: the dongles of the scenario, their open handles and their input report
// queues, with the timing of a full-speed interrupt endpoint.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "vdongle/scenario.h"

namespace kelvora::sf::vdongle {

struct BusHandle {
    std::uint64_t generation = 0;
    std::size_t device = 0;
};

struct ListedDevice {
    std::string path;
    std::uint16_t vendorId = 0;
    std::uint16_t productId = 0;
    bool hasManufacturer = true;
    std::wstring manufacturer, product, serial;
};

namespace bus {

int Init();
std::vector<ListedDevice> Enumerate(std::uint16_t vendorId, std::uint16_t productId);
bool OpenPath(const std::string& path, BusHandle& handle);
void Close(const BusHandle& handle);
int Write(const BusHandle& handle, const unsigned char* data, std::size_t length);
int Read(const BusHandle& handle, unsigned char* data, std::size_t length, int timeoutMs);

}  // namespace bus
}  // namespace kelvora::sf::vdongle
