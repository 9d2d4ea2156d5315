#pragma once

/* The OpenCV dnn backend library (libframescout_opencv.so) as the module sees it: one exported
 * C function that hands out a table of C functions. Nothing of C++ crosses the boundary (no
 * classes, no exceptions, no allocations freed on the other side), so the library and the
 * module may be built with different standard library versions or sanitizers. */

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define FS_OPENCV_DNN_ENTRY "framescout_opencv_dnn_entry"
#define FS_OPENCV_DNN_VERSION 1

/* Element types of an output tensor. */
enum { FS_DNN_FLOAT32 = 1, FS_DNN_FLOAT64 = 2, FS_DNN_INT32 = 3 };

typedef struct FsDnnNet FsDnnNet;

/* Receives one output of a forward; the data is valid only during the call. */
typedef void (*FsDnnOutput)(void* context, const char* name, const int64_t* shape, int dims,
                            int elementType, const void* data, size_t count);

typedef struct FsDnnApi {
    int version;
    /* A network read from ONNX bytes, or null with the reason written to error (NUL-ended,
     * at most errorSize bytes). */
    FsDnnNet* (*open)(const void* bytes, size_t size, char* error, size_t errorSize);
    /* One forward over float planes [1, channels, height, width], which the network only
     * reads; each output goes to emit. 0 on success, else -1 with the reason in error. */
    int (*forward)(FsDnnNet* net, const float* planes, int channels, int height, int width,
                   FsDnnOutput emit, void* context, char* error, size_t errorSize);
    void (*close)(FsDnnNet* net);
} FsDnnApi;

typedef const FsDnnApi* (*FsDnnEntry)(void);

#ifdef __cplusplus
}
#endif
