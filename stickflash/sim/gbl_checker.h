#pragma once
// The bootloader's streaming check of an uploaded GBL image: it refuses the image as soon as the
// bytes seen so far cannot start a valid image, and at finish when it is incomplete.
#include <cstddef>
#include <cstdint>
#include <string>

namespace kelvora::sf::vdongle {

constexpr std::uint16_t kResultOk = 0x0000;
constexpr std::uint16_t kResultImageRefused = 0x0046;

class GblChecker {
 public:
    void Reset();
    // Takes the next bytes of the image; kResultImageRefused once the image is known to be bad.
    std::uint16_t Feed(const std::string& bytes);
    // kResultOk only for a complete image whose end tag carried the right CRC.
    std::uint16_t Finish() const;
    const std::string& Image() const { return image_; }

 private:
    bool ParseNextTag();
    bool CheckTag(std::uint32_t id, std::uint32_t length, const unsigned char* payload);

    std::string image_;
    std::size_t nextTag_ = 0;
    bool failed_ = false;
    bool sawEnd_ = false;
};

}  // namespace kelvora::sf::vdongle
