# hidapi, looked up once for stickflash. Two targets:
#   kv_hidapi_headers  hidapi.h only: the device classes and the virtual dongle, which defines
#                      the hid_* functions itself, need nothing more;
#   kv_hidapi          the library the stickflash program links: Debian's hidapi-hidraw, or on
#                      Windows the backend that scripts/fetch-hidapi-source.sh builds (the
#                      windows preset passes KV_HIDAPI_INCLUDE_DIR and KV_HIDAPI_WINDOWS_DIR).
find_path(KV_HIDAPI_INCLUDE_DIR hidapi.h PATH_SUFFIXES hidapi REQUIRED)
add_library(kv_hidapi_headers INTERFACE)
target_include_directories(kv_hidapi_headers INTERFACE ${KV_HIDAPI_INCLUDE_DIR})

if(WIN32)
    set(KV_HIDAPI_WINDOWS_DIR "" CACHE PATH "hidapi's Windows backend: include/ and lib/")
    add_library(kv_hidapi STATIC IMPORTED)
    set_target_properties(kv_hidapi PROPERTIES
        IMPORTED_LOCATION ${KV_HIDAPI_WINDOWS_DIR}/lib/libhidapi.a
        INTERFACE_INCLUDE_DIRECTORIES ${KV_HIDAPI_WINDOWS_DIR}/include)
else()
    pkg_check_modules(HIDAPI REQUIRED IMPORTED_TARGET hidapi-hidraw)
    add_library(kv_hidapi INTERFACE)
    target_link_libraries(kv_hidapi INTERFACE PkgConfig::HIDAPI)
endif()
