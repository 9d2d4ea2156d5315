# Models generated at build time for the runtime suites and benchmarks (not committed): the
# per-operator graphs, a yolov5n-sized detector, a MobileNet-style classifier and a model with
# an operator only OpenCV runs. FS_GENERATED_MODELS_DIR holds them as compiled model folders.
# Included by framescout/CMakeLists.txt when tests or benchmarks are built.
set(FS_GENERATED_MODELS_DIR ${CMAKE_CURRENT_BINARY_DIR}/tools/generated-models)
set(_fs_gen ${FS_GENERATED_MODELS_DIR})
add_custom_command(
    OUTPUT ${_fs_gen}/op-graphs.stamp
        ${_fs_gen}/MobileNetClassify.mlmodelc/model.onnx
        ${_fs_gen}/ErfFallback.mlmodelc/model.onnx
    COMMAND ${CMAKE_COMMAND} -E rm -rf ${_fs_gen}/op-graphs
    COMMAND ${CMAKE_COMMAND} -E make_directory ${_fs_gen}/MobileNetClassify.mlmodelc
        ${_fs_gen}/ErfFallback.mlmodelc
    COMMAND ${KV_DEBIAN_PYTHON} ${FS_INCLUDE_ROOT}/tools/make_op_graphs.py ${_fs_gen}/op-graphs
        --mobilenet ${_fs_gen}/MobileNetClassify.mlmodelc/model.onnx
        --fallback ${_fs_gen}/ErfFallback.mlmodelc/model.onnx
    COMMAND ${CMAKE_COMMAND} -E touch ${_fs_gen}/op-graphs.stamp
    DEPENDS ${FS_INCLUDE_ROOT}/tools/make_op_graphs.py
        ${FS_INCLUDE_ROOT}/tools/onnx_numpy_reference.py
    COMMENT "Generating the operator graphs and benchmark classifier")
add_custom_command(
    OUTPUT ${_fs_gen}/BenchDetection.mlmodelc/model.onnx
    COMMAND ${KV_DEBIAN_PYTHON} ${FS_INCLUDE_ROOT}/tools/make_models.py
        --bench ${_fs_gen}/BenchDetection.mlmodelc/model.onnx
    DEPENDS ${FS_INCLUDE_ROOT}/tools/make_models.py
    COMMENT "Generating the yolov5n-sized detector")
add_custom_target(fs_generated_models DEPENDS
    ${_fs_gen}/op-graphs.stamp
    ${_fs_gen}/BenchDetection.mlmodelc/model.onnx
    ${_fs_gen}/MobileNetClassify.mlmodelc/model.onnx
    ${_fs_gen}/ErfFallback.mlmodelc/model.onnx)
