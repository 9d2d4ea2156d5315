// The pixel library (libframescout_pixels.so): OpenCV's resize and drawing behind the C table of
// imaging/pixel_ops_entry.h. OpenCV reports failures by exception; none leaves this file.

#include "imaging/pixel_ops_entry.h"
#include "runtime/opencv_settings.h"

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

namespace {

// Implements the C function table on OpenCV, working directly in the caller's pixel memory. Both
// table functions first check their arguments, then run OpenCV inside a catch-all, so bad input
// and exceptions alike come back as -1. The matrices made here are only headers over the caller's
// rows, so drawing and resizing land in those rows and the memory must outlive the call.
cv::Mat matOf(const FsPixels& p) {
    return cv::Mat(p.height, p.width, CV_8UC(p.channels), p.data, p.stride);
}

// The stride must hold a full row: 100 pixels of 3 channels need at least 300 bytes. Widening the
// width before multiplying keeps the product from overflowing int.
bool usable(const FsPixels* p) {
    return p != nullptr && p->data != nullptr && p->width > 0 && p->height > 0 &&
           (p->channels == 3 || p->channels == 4) &&
           p->stride >= static_cast<size_t>(p->width) * p->channels;
}

int interpolationOf(int method) {
    switch (method) {
        case FS_RESAMPLE_CUBIC:
            return cv::INTER_CUBIC;
        case FS_RESAMPLE_AREA:
            return cv::INTER_AREA;
        case FS_RESAMPLE_LINEAR:
        default:
            return cv::INTER_LINEAR;
    }
}

int resample(const FsPixels* from, const FsPixels* to, int method) {
    if (!usable(from) || !usable(to) || from->channels != to->channels) return -1;
    try {
        framescout::opencv::configureOnce();
        cv::Mat target = matOf(*to);
        const void* before = target.data;
        // With both scale factors 0, resize derives them from the two sizes, separately for each
        // axis.
        cv::resize(matOf(*from), target, target.size(), 0, 0, interpolationOf(method));
        // resize writes into the caller's pixels only while the size and type match.
        return target.data == before ? 0 : -1;
    } catch (...) {
        return -1;
    }
}

void drawLabel(cv::Mat& image, const FsLabel& label, int thickness, double fontScale,
               const cv::Scalar& colour) {
    const cv::Point topLeft(label.left, label.top);
    cv::rectangle(image, topLeft, cv::Point(label.right, label.bottom), colour, thickness);
    const char* text = label.text != nullptr ? label.text : "";
    int baseline = 0;
    const cv::Size size =
        cv::getTextSize(text, cv::FONT_HERSHEY_SIMPLEX, fontScale, thickness, &baseline);
    // putText takes the text's baseline as its y. With text height 20, baseline 8 and thickness 2,
    // a box top at 40 gives 30, which leaves room above; a top at 25 gives 15, too little, so the
    // text goes to 25 + 20 + 2 = 47, inside the box.
    const int textY = topLeft.y - baseline - thickness >= size.height
                          ? topLeft.y - baseline - thickness
                          : topLeft.y + size.height + thickness;
    cv::putText(image, text, cv::Point(topLeft.x, textY), cv::FONT_HERSHEY_SIMPLEX, fontScale,
                colour, thickness);
}

int drawLabels(const FsPixels* pixels, const FsLabel* labels, size_t count, int thickness,
               double fontScale, const uint8_t colour[3]) {
    if (!usable(pixels) || pixels->channels != 3 || (count > 0 && labels == nullptr)) return -1;
    try {
        framescout::opencv::configureOnce();
        cv::Mat image = matOf(*pixels);
        const cv::Scalar bgr(colour[0], colour[1], colour[2]);
        // Labels are drawn in order, so later ones cover earlier ones, and an exception partway
        // leaves those already drawn in the pixels despite the -1.
        for (size_t i = 0; i < count; ++i) drawLabel(image, labels[i], thickness, fontScale, bgr);
        return 0;
    } catch (...) {
        return -1;
    }
}

const FsPixelsApi kApi = {FS_PIXELS_VERSION, resample, drawLabels};

}  // namespace

extern "C" __attribute__((visibility("default"))) const FsPixelsApi* framescout_pixels_entry() {
    return &kApi;
}
