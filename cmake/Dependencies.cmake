# Every outside dependency, looked up once for the whole build. The leaf CMakeLists only link
# the targets and use the programs defined here.
find_package(Threads REQUIRED)
find_package(nlohmann_json 3 REQUIRED)
if(NOT WIN32)
    find_package(PkgConfig REQUIRED)
endif()

if(BUILD_TESTING)
    find_package(GTest REQUIRED)
    include(GoogleTest)
endif()
if(BUILD_BENCHMARKS)
    find_package(benchmark REQUIRED)
endif()

if(BUILD_STICKFLASH)
    include(${CMAKE_CURRENT_LIST_DIR}/Hidapi.cmake)
endif()

if(BUILD_FRAMESCOUT)
    include(${CMAKE_CURRENT_LIST_DIR}/OpenCV.cmake)
    include(${CMAKE_CURRENT_LIST_DIR}/Onednn.cmake)
    # Common PNG through libdeflate, the other PNG files through libpng, JPEG through
    # libjpeg-turbo, WebP through libwebp, TIFF through libtiff; the window capture through XCB
    # and its MIT-SHM extension.
    pkg_check_modules(KV_LIBDEFLATE REQUIRED IMPORTED_TARGET GLOBAL libdeflate)
    add_library(Libdeflate::libdeflate ALIAS PkgConfig::KV_LIBDEFLATE)
    pkg_check_modules(KV_WEBP REQUIRED IMPORTED_TARGET GLOBAL libwebp)
    add_library(Webp::webp ALIAS PkgConfig::KV_WEBP)
    pkg_check_modules(KV_TIFF REQUIRED IMPORTED_TARGET GLOBAL libtiff-4)
    add_library(Tiff::tiff ALIAS PkgConfig::KV_TIFF)
    pkg_check_modules(KV_XCB REQUIRED IMPORTED_TARGET GLOBAL xcb xcb-shm)
    add_library(Xcb::xcb ALIAS PkgConfig::KV_XCB)
    find_package(JPEG REQUIRED)
    find_package(PNG REQUIRED)
    # node: the Node-API headers' location, and the node --test suites.
    find_program(KV_NODE NAMES node nodejs REQUIRED)
    # Node-API headers: the npm package installed by scripts/setup.sh, else the host's own.
    execute_process(
        COMMAND ${KV_NODE} -p "require('node-api-headers').include_dir"
        WORKING_DIRECTORY ${PROJECT_SOURCE_DIR}
        OUTPUT_VARIABLE _kv_napi_hint OUTPUT_STRIP_TRAILING_WHITESPACE
        ERROR_QUIET)
    find_path(FS_NODE_API_INCLUDE_DIR node_api.h
        HINTS ${_kv_napi_hint} ${PROJECT_SOURCE_DIR}/node_modules/node-api-headers/include
        PATHS /usr/include/node
        REQUIRED)
    if(BUILD_TESTING OR BUILD_BENCHMARKS OR BUILD_FUZZERS)
        # Debian's interpreter, which has python3-onnx (the first python3 on PATH may not).
        find_program(KV_DEBIAN_PYTHON python3 PATHS /usr/bin NO_DEFAULT_PATH REQUIRED)
    endif()
    if(BUILD_TESTING)
        find_package(X11 REQUIRED)
        find_program(KV_XVFB_RUN xvfb-run REQUIRED)
    endif()
endif()
