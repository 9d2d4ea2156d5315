#pragma once
// Whether a file is a GBL image at all, judged on the computer before the dongle is touched: tags
// laid end to end (32-bit little-endian id and length, then the payload) with nothing left over,
// the header tag first, the end tag last carrying the zlib CRC-32 of every byte before its
// payload. Tags not named here are passed over by their length, so signed, encrypted and
// compressed images pass; whether their contents suit the dongle is the bootloader's call.
#include <cstddef>
#include <cstdint>
#include <string>

namespace kelvora::sf::gbl {

class ImageVerifier {
 public:
    // Takes the next bytes of the file, in any portions.
    void Feed(const char* bytes, std::size_t size);
    // True once the bytes fed so far can no longer be a valid image: the rest need not be read.
    bool Refused() const { return !reason_.empty(); }
    // True when all the bytes fed make one valid image; otherwise `reason` says why not, in words
    // that follow "not a GBL image: ".
    bool Finish(std::string& reason) const;

 private:
    std::size_t TakeTagHead(const char* bytes, std::size_t size);
    std::size_t TakePayload(const char* bytes, std::size_t size);
    std::size_t TakeEndCrc(const char* bytes, std::size_t size);
    void StartTag();
    void Refuse(const std::string& reason) { reason_ = reason; }

    enum class Stage { TagHead, Payload, EndCrc, AfterEnd };
    Stage stage_ = Stage::TagHead;
    std::uint64_t offset_ = 0;     // bytes taken so far
    std::uint64_t tagOffset_ = 0;  // where the current tag starts
    std::uint64_t tagCount_ = 0;   // tags whose head has been read
    unsigned char held_[8] = {};   // a tag head, or the end tag's CRC, as it comes in
    std::size_t heldCount_ = 0;
    std::uint32_t tagId_ = 0;
    std::uint32_t tagLength_ = 0;
    std::uint64_t payloadLeft_ = 0;
    std::uint32_t crc_ = 0;       // of every byte before the end tag's payload
    std::uint64_t afterEnd_ = 0;  // bytes that follow the end tag
    std::string reason_;
};

}  // namespace kelvora::sf::gbl
