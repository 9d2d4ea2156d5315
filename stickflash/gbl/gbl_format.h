#pragma once
// The GBL container as the dongle's bootloader checks it: a sequence of tags, each a 32-bit
// little-endian tag id and a 32-bit length, then the payload. The header tag comes first, the end
// tag last; the end tag's payload is the zlib CRC-32 of every byte of the file before it.
#include <cstddef>
#include <cstdint>
#include <string>

namespace kelvora::sf::gbl {

constexpr std::uint32_t kTagHeader = 0x03A617EB;
constexpr std::uint32_t kTagProgramData = 0xFE0101FE;
constexpr std::uint32_t kTagEnd = 0xFC0404FC;
constexpr std::uint32_t kHeaderVersion = 0x03000000;
constexpr std::uint32_t kHeaderTypePlain = 0;
constexpr std::size_t kTagHeadSize = 8;
constexpr std::size_t kHeaderTagSize = kTagHeadSize + 8;
constexpr std::size_t kEndTagSize = kTagHeadSize + 4;
// Smallest image: header tag and end tag, no program data.
constexpr std::size_t kMinImageSize = kHeaderTagSize + kEndTagSize;

// zlib's CRC-32, continued from a previous value (start with 0).
std::uint32_t Crc32(std::uint32_t crc, const void* data, std::size_t size);

void AppendLe32(std::string& out, std::uint32_t value);
std::uint32_t ReadLe32(const unsigned char* bytes);

}  // namespace kelvora::sf::gbl
