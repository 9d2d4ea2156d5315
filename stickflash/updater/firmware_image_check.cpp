/*
 * Judges a firmware file by its kind first and then by its content. Only a regular file is opened;
 * its blocks go through one ImageVerifier, which gives the verdict and the reason, and reading
 * stops early once it refuses.
 */
#include "firmware_image_check.h"

#include <fstream>
#include <system_error>
#include <vector>

#include "gbl_verify.h"
#include "update_result_codes.h"

namespace kelvora {
namespace sf {
namespace {

constexpr std::size_t kReadBlock = 64 * 1024;

ImageCheck Verify(std::istream& file) {
    gbl::ImageVerifier verifier;
    std::vector<char> block(kReadBlock);
    while (file && !verifier.Refused()) {
        file.read(block.data(), static_cast<std::streamsize>(block.size()));
        if (file.bad()) return {kFileReadFailed, ""};
        // The read that meets the end sets the fail state but still delivers bytes: 100000 bytes
        // arrive as 65536 and 34464, and the second part must be fed before the loop ends.
        verifier.Feed(block.data(), static_cast<std::size_t>(file.gcount()));
    }
    ImageCheck check;
    if (!verifier.Finish(check.reason)) check.result = kNotGblImage;
    return check;
}

}  // namespace

ImageCheck CheckFirmwareImage(const std::filesystem::path& path) {
    std::error_code error;
    const std::filesystem::file_status status = std::filesystem::status(path, error);
    if (error || std::filesystem::is_directory(status)) return {kFileOpenFailed, ""};
    if (!std::filesystem::is_regular_file(status)) return {kNotGblImage, "not a regular file"};
    std::ifstream file(path, std::ios::in | std::ios::binary);
    if (!file.is_open()) return {kFileOpenFailed, ""};
    return Verify(file);
}

}  // namespace sf
}  // namespace kelvora
