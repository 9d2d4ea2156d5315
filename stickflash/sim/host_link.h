#pragma once
// The dongle's side of the USB wire: what its firmware hands the bus for the host to read.
#include <chrono>
#include <string>

namespace kelvora::sf::vdongle {

class HostLink {
 public:
    virtual ~HostLink() = default;
    // Queues one message; the bus frames it into 64-byte input reports that the host can read
    // after the bus latency plus `delay`.
    virtual void Send(const std::string& payload, std::chrono::milliseconds delay) = 0;
};

}  // namespace kelvora::sf::vdongle
