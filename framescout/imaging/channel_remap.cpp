// Channel reordering row by row; a plain copy when nothing moves.

#include "imaging/channel_remap.h"

#include <cstring>

namespace framescout::platform {
namespace {

// Copies pixels between two layouts, choosing the method once per image: whole rows by memcpy when
// channel counts match and the map is the identity, otherwise a loop compiled for that pair of
// channel counts. A kOpaque entry is never an identity, so it always takes the loop. Source and
// target must not overlap.
bool keepsEveryChannel(const ConstRows& source, const Rows& target, const ChannelMap& map) {
    if (source.channels != target.channels) return false;
    for (int c = 0; c < target.channels; ++c) {
        if (map[c] != c) return false;
    }
    return true;
}

template <int SourceChannels, int TargetChannels>
void remapRow(const std::uint8_t* s, std::uint8_t* t, int width, const ChannelMap& map) {
    for (int x = 0; x < width; ++x, s += SourceChannels, t += TargetChannels) {
        // A map entry must be kOpaque or below SourceChannels; 3 on a three-channel source would
        // read the next pixel. With {2, 1, 0, 0} and three targets, 10 20 30 becomes 30 20 10 and
        // the last entry is ignored.
        for (int c = 0; c < TargetChannels; ++c) t[c] = map[c] == kOpaque ? 255 : s[map[c]];
    }
}

template <int SourceChannels, int TargetChannels>
void remapRows(ConstRows source, Rows target, int width, int height, const ChannelMap& map) {
    for (int y = 0; y < height; ++y) {
        remapRow<SourceChannels, TargetChannels>(source.data + y * source.stride,
                                                 target.data + y * target.stride, width, map);
    }
}

}  // namespace

void remapChannels(ConstRows source, Rows target, int width, int height, const ChannelMap& map) {
    if (keepsEveryChannel(source, target, map)) {
        // Pixel bytes only, since the strides may differ; row padding in the target stays
        // untouched.
        const std::size_t bytes = static_cast<std::size_t>(width) * source.channels;
        for (int y = 0; y < height; ++y) {
            std::memcpy(target.data + y * target.stride, source.data + y * source.stride, bytes);
        }
        return;
    }
    if (source.channels == 3 && target.channels == 4) {
        remapRows<3, 4>(source, target, width, height, map);
    } else if (source.channels == 4 && target.channels == 4) {
        remapRows<4, 4>(source, target, width, height, map);
    } else if (source.channels == 4 && target.channels == 3) {
        remapRows<4, 3>(source, target, width, height, map);
    } else {
        // Any remaining pair lands here, so channel counts other than 3 and 4 must not reach this
        // point.
        remapRows<3, 3>(source, target, width, height, map);
    }
}

}  // namespace framescout::platform
