# OpenCV from Debian's runtime packages, which ship no pkg-config or CMake config file (those come
# only with libopencv-dev): the headers under /usr/include/opencv4 and one imported target per
# library (OpenCV::core, OpenCV::imgproc, OpenCV::imgcodecs, OpenCV::dnn).
find_path(KV_OPENCV_INCLUDE_DIR opencv2/core.hpp PATHS /usr/include/opencv4 REQUIRED)
foreach(_kv_cv core imgproc imgcodecs dnn)
    find_library(KV_OPENCV_${_kv_cv}_LIBRARY NAMES opencv_${_kv_cv} REQUIRED)
    if(NOT TARGET OpenCV::${_kv_cv})
        add_library(OpenCV::${_kv_cv} UNKNOWN IMPORTED)
        set_target_properties(OpenCV::${_kv_cv} PROPERTIES
            IMPORTED_LOCATION ${KV_OPENCV_${_kv_cv}_LIBRARY}
            INTERFACE_INCLUDE_DIRECTORIES ${KV_OPENCV_INCLUDE_DIR})
    endif()
endforeach()
