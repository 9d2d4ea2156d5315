/*
 * Redraws an image at a new size: each function makes a blank canvas, draws the whole source over
 * it and returns the canvas.
 */
#include "detection/image_resizing.h"

namespace framescout {

using platform::Image;
using platform::Rect;
using platform::Size;

Image letterBoxResizeImage(const Image& source, Size targetSize, double /*scale*/) {
    Image canvas = Image::blankCanvas(targetSize);
    const Size from = source.size();
    // Each axis has its own factor: 200 x 100 drawn to 640 x 640 grows 3.2 times across and 6.4
    // times down.
    canvas.draw(source, Rect{0, 0, from.width, from.height},
                Rect{0, 0, targetSize.width, targetSize.height}, platform::Compositing::Copy,
                platform::Interpolation::High);
    return canvas;
}

Image resized(const Image& source, Size to, double /*scale*/) {
    Image canvas = Image::blankCanvas(to);
    const Size from = source.size();
    canvas.draw(source, Rect{0, 0, from.width, from.height}, Rect{0, 0, to.width, to.height},
                platform::Compositing::SourceOver, platform::Interpolation::Default);
    return canvas;
}

}  // namespace framescout
