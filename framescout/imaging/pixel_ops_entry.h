#pragma once

/* The image library's resampling and drawing as the module sees them: a backend library
 * (libframescout_pixels.so) beside the module, opened the first time pixels are resampled or
 * drawn, so that a process that only loads the module maps none of the image library and its
 * own dependencies (threading, BLAS, LAPACK, OpenCL). One exported C function hands out a table
 * of C functions; nothing of C++ crosses the boundary. */

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define FS_PIXELS_ENTRY "framescout_pixels_entry"
#define FS_PIXELS_VERSION 1

/* 8-bit interleaved pixels (3 or 4 channels), rows stride bytes apart. */
typedef struct FsPixels {
    uint8_t* data;
    int width;
    int height;
    int channels;
    size_t stride;
} FsPixels;

/* Resampling methods: bilinear, bicubic, pixel-area averaging. */
enum { FS_RESAMPLE_LINEAR = 1, FS_RESAMPLE_CUBIC = 2, FS_RESAMPLE_AREA = 3 };

/* A box to outline, corners in pixels, and the text written next to it. */
typedef struct FsLabel {
    int left;
    int top;
    int right;
    int bottom;
    const char* text;
} FsLabel;

typedef struct FsPixelsApi {
    int version;
    /* from resampled into to, which has the same channels and is written whole; 0 on success,
     * -1 when the library refuses (the reason is not kept). */
    int (*resample)(const FsPixels* from, const FsPixels* to, int method);
    /* Each label's box outlined on 3-channel pixels and its text written above the box when
     * there is room, else inside its top edge; colour is B, G, R. 0 on success, else -1. */
    int (*drawLabels)(const FsPixels* pixels, const FsLabel* labels, size_t count, int thickness,
                      double fontScale, const uint8_t colour[3]);
} FsPixelsApi;

typedef const FsPixelsApi* (*FsPixelsEntry)(void);

#ifdef __cplusplus
}
#endif
