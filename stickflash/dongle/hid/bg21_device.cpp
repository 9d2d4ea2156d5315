/*
 * Packs messages into HID reports of a report number, a length byte and up to 63 payload bytes,
 * and puts replies together from such reports. The public flag bootloader_mode selects the framing
 * for both directions: when clear, messages are text lines that may span several reports; when
 * set, each non-empty report is a packet of its own. Both directions use the handle the base class
 * opened and return -1 without one.
 */
#include "hid/bg21_device.h"

#include <hidapi.h>

#include <algorithm>

#include "log_sink.h"

namespace kelvora {
namespace sf {

namespace {

constexpr std::uint16_t kVendorId = 0x1A86;
constexpr std::uint16_t kProductId = 0xE429;
constexpr std::int32_t kChunkPayload = 63;
constexpr std::size_t kReportLength = 65;
constexpr int kReportOverhead = 2;  // report number and length byte

bool HasLineEnd(const std::string& text) {
    return text.size() >= 2 && (text.back() == '\n' || text[text.size() - 2] == '\r');
}

}  // namespace

std::uint16_t BG21Device::VendorId() {
    return kVendorId;
}
std::uint16_t BG21Device::ProductId() {
    return kProductId;
}

std::int32_t BG21Device::OnWrite(const Message& message) {
    if (hidHandle == nullptr) return -1;
    if (message.empty()) return 0;
    std::string copy = message;
    // Each report gets its own report number below, so a zero byte already in front of the message
    // is dropped rather than sent as payload.
    if (copy.front() == '\0') copy.erase(0, 1);
    if (copy.empty()) return 0;
    if (!bootloader_mode && !HasLineEnd(copy)) copy += "\r\n";
    const auto length = static_cast<std::int32_t>(copy.size());
    std::int32_t position = 0;
    while (length - position > 0) {
        // A message of 100 bytes goes out as chunks of 63 and 37, in reports of 65 and 39 bytes.
        const std::int32_t c = std::min(length - position, kChunkPayload);
        std::string report(1, '\0');
        report.push_back(static_cast<char>(c));
        report.append(copy, static_cast<std::size_t>(position), static_cast<std::size_t>(c));
        const int written = hid_write(
            hidHandle, reinterpret_cast<const unsigned char*>(report.data()), report.size());
        // A report that claims no more than its own two header bytes moved no payload; taking
        // that as success would send the same chunk again for ever.
        if (written <= kReportOverhead) return -1;
        // The count from hid_write includes the two header bytes. Should it exceed the report's
        // size, the signed difference in the loop condition turns negative and the loop still
        // ends.
        position += written - kReportOverhead;
    }
    LogLine(Info, __LINE__, "BG21Device::OnWrite") << "write msg byte:" << length;
    // The length counts an appended line end but not a removed leading zero byte.
    return length;
}

std::int32_t BG21Device::OnRead(Message& reply, std::int32_t timeout) {
    if (hidHandle == nullptr) return -1;
    std::string collected;
    for (;;) {
        unsigned char buffer[kReportLength] = {};
        const int n = hid_read_timeout(hidHandle, buffer, kReportLength, timeout);
        // 0 is a time-out and a negative value an error. Either way reply stays untouched and the
        // reports collected so far are dropped. The time-out applies to each report, not to the
        // whole line.
        if (n <= 0) return n;
        const int payload = buffer[0];
        // The length byte itself is one of the n bytes read, so at most n - 1 can be payload: a
        // read of 64 bytes allows up to 63.
        if (payload >= n) {
            LogLine(Error, __LINE__, "BG21Device::OnRead")
                << "reciv byte size:" << n << " pack len: " << payload;
            return -1;
        }
        // An empty report is passed over, which also keeps bytes.back() below from reading an
        // empty string.
        if (payload == 0) continue;
        const std::string bytes(reinterpret_cast<const char*>(buffer) + 1,
                                static_cast<std::size_t>(payload));
        if (bootloader_mode) {
            reply = bytes;
            LogLine(Info, __LINE__, "BG21Device::OnRead") << "recv byte size:" << payload;
            return payload;
        }
        collected += bytes;
        // Only a line feed at the end of a report completes the message; one in the middle is
        // collected like any other byte.
        if (bytes.back() == '\n') {
            reply = collected;
            const auto length = static_cast<std::int32_t>(collected.size());
            LogLine(Info, __LINE__, "BG21Device::OnRead")
                << "recv msg byte size:" << length << " success";
            return length;
        }
    }
}

}  // namespace sf
}  // namespace kelvora
