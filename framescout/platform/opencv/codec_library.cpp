/*
 * Forwards image decoding and encoding to a library opened at run time. The first call to either
 * wrapper loads it and looks up both functions; later calls reuse the stored pointers. A null
 * pointer turns into an empty image or false, so callers see an ordinary codec failure.
 */
#include "platform/opencv/codec_library.h"

#include <dlfcn.h>

#include "platform/system_log.h"

namespace framescout::platform::codecs {
namespace {

using Decode = cv::Mat (*)(cv::InputArray, int);
using Encode = bool (*)(const std::string&, cv::InputArray, std::vector<uchar>&,
                        const std::vector<int>&);

struct Functions {
    Decode decode = nullptr;
    Encode encode = nullptr;
};

// The two functions by their C++ names, which are those of the compiler that built both sides
// (cv::imdecode(InputArray, int) and cv::imencode(const String&, InputArray,
// std::vector<uchar>&, const std::vector<int>&)).
constexpr const char* kDecodeSymbol = "_ZN2cv8imdecodeERKNS_11_InputArrayEi";
constexpr const char* kEncodeSymbol =
    "_ZN2cv8imencodeERKNSt7__cxx1112basic_stringIcSt11char_traitsIcESaIcEEERKNS_11_InputArrayERSt6"
    "vectorIhSaIhEERKSB_IiSaIiEE";

// RTLD_NOW resolves the library's functions here, so a missing dependency fails the load and not a
// later call. RTLD_LOCAL keeps its symbols out of other libraries' lookups.
Functions load() {
    // Never closed: decoded images may outlive any caller.
    void* library = dlopen(FS_OPENCV_IMGCODECS_LIBRARY, RTLD_NOW | RTLD_LOCAL);
    if (library == nullptr) {
        const char* why = dlerror();
        systemLog("[Node] image codecs unavailable:%s", why ? why : FS_OPENCV_IMGCODECS_LIBRARY);
        return {};
    }
    Functions functions;
    functions.decode = reinterpret_cast<Decode>(dlsym(library, kDecodeSymbol));
    functions.encode = reinterpret_cast<Encode>(dlsym(library, kEncodeSymbol));
    // Only logged: a function that was found stays usable without the other.
    if (functions.decode == nullptr || functions.encode == nullptr) {
        systemLog("[Node] image codecs unavailable:%s lacks imdecode or imencode",
                  FS_OPENCV_IMGCODECS_LIBRARY);
    }
    return functions;
}

// The static is initialised once, even with concurrent first calls. A failed load is remembered
// too and not retried.
const Functions& functions() {
    static const Functions loaded = load();
    return loaded;
}

}  // namespace

cv::Mat imdecode(cv::InputArray buffer, int flags) {
    const Decode decode = functions().decode;
    return decode ? decode(buffer, flags) : cv::Mat();
}

bool imencode(const std::string& extension, cv::InputArray image, std::vector<uchar>& buffer,
              const std::vector<int>& params) {
    const Encode encode = functions().encode;
    return encode ? encode(extension, image, buffer, params) : false;
}

}  // namespace framescout::platform::codecs
