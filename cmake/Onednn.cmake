# oneDNN and the ONNX protobuf classes from Debian (libdnnl-dev, libonnx-dev, libprotobuf-dev).
# Debian's dnnl CMake package asks for the OpenCL headers, which the CPU engine does not use:
# the library is imported here directly (Onednn::dnnl). ONNX's own package brings onnx_proto.
find_library(KV_DNNL_LIBRARY dnnl REQUIRED)
find_path(KV_DNNL_INCLUDE_DIR oneapi/dnnl/dnnl.hpp REQUIRED)
if(NOT TARGET Onednn::dnnl)
    add_library(Onednn::dnnl UNKNOWN IMPORTED)
    set_target_properties(Onednn::dnnl PROPERTIES
        IMPORTED_LOCATION ${KV_DNNL_LIBRARY}
        INTERFACE_INCLUDE_DIRECTORIES ${KV_DNNL_INCLUDE_DIR})
endif()
find_package(Protobuf REQUIRED)
find_package(ONNX REQUIRED)
