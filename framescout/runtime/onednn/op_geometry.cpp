/*
 * Works out output extents, paddings and axis orders from attributes and shapes by integer
 * arithmetic alone; tensor data is not touched. For a window, the padding of an axis is settled
 * first, because the number of output positions is derived from it, and ceil mode may then widen
 * the end padding. The functions share no state and report failure through their return value, by
 * which time an output argument may be partly written.
 */
#include "runtime/onednn/op_geometry.h"

#include <algorithm>

namespace framescout::platform::onednn {

std::string windowOf(const Node& node, const Dims& input, const Dims& kernel, bool ceilMode,
                     Window& w) {
    const std::size_t spatial = kernel.size();
    if (input.size() != spatial + 2 || spatial != 2) return "only 2-D windows";
    w.kernel = kernel;
    w.strides = node.intsAttr("strides");
    w.dilations = node.intsAttr("dilations");
    if (w.strides.empty()) w.strides.assign(spatial, 1);
    if (w.dilations.empty()) w.dilations.assign(spatial, 1);
    Dims pads = node.intsAttr("pads");
    if (pads.empty()) pads.assign(spatial * 2, 0);
    if (w.strides.size() != spatial || w.dilations.size() != spatial ||
        pads.size() != spatial * 2) {
        return "window attributes of the wrong length";
    }
    const std::string autoPad = node.stringAttr("auto_pad", "NOTSET");
    w.padBegin.assign(pads.begin(), pads.begin() + spatial);
    w.padEnd.assign(pads.begin() + spatial, pads.end());
    w.outSpatial.clear();
    for (std::size_t i = 0; i < spatial; ++i) {
        const std::int64_t in = input[i + 2];
        const std::int64_t extent = (kernel[i] - 1) * w.dilations[i] + 1;
        if (w.strides[i] < 1 || w.dilations[i] < 1 || kernel[i] < 1) return "bad window";
        // With SAME the output is in / stride rounded up and the padding follows from it. For in
        // 224, stride 2, extent 3: out 112, total 111 * 2 + 3 - 224 = 1, so SAME_UPPER pads 0
        // before and 1 after, SAME_LOWER the reverse.
        if (autoPad == "SAME_UPPER" || autoPad == "SAME_LOWER") {
            const std::int64_t out = (in + w.strides[i] - 1) / w.strides[i];
            const std::int64_t total =
                std::max<std::int64_t>(0, (out - 1) * w.strides[i] + extent - in);
            const std::int64_t small = total / 2;
            w.padBegin[i] = autoPad == "SAME_UPPER" ? small : total - small;
            w.padEnd[i] = total - w.padBegin[i];
        } else if (autoPad == "VALID") {
            w.padBegin[i] = w.padEnd[i] = 0;
        } else if (autoPad != "NOTSET") {
            return "auto_pad " + autoPad;
        }
        const std::int64_t span = in + w.padBegin[i] + w.padEnd[i] - extent;
        if (span < 0) return "window larger than its input";
        std::int64_t out = span / w.strides[i] + 1;
        // For in 224, kernel 3, stride 2, pads 1 and 1, span is 223 and out 112. In ceil mode the
        // remainder 1 and 224 < 225 admit a 113th window, and padEnd becomes 224 + 3 - 224 - 1 =
        // 2.
        if (ceilMode && span % w.strides[i] != 0 && out * w.strides[i] < in + w.padBegin[i]) {
            // One more window that starts inside the input: the right padding grows to it.
            out += 1;
            w.padEnd[i] = (out - 1) * w.strides[i] + extent - in - w.padBegin[i];
        }
        w.outSpatial.push_back(out);
    }
    return "";
}

// Shapes are aligned at their last axis and the shorter one is read as having leading ones: [8, 1,
// 4] with [3, 1] gives [8, 3, 4]. out is reset before a and b are read, so it must be neither of
// them.
bool broadcastDims(const Dims& a, const Dims& b, Dims& out) {
    const std::size_t rank = std::max(a.size(), b.size());
    out.assign(rank, 1);
    for (std::size_t i = 0; i < rank; ++i) {
        const std::int64_t da = i < rank - a.size() ? 1 : a[i - (rank - a.size())];
        const std::int64_t db = i < rank - b.size() ? 1 : b[i - (rank - b.size())];
        if (da != db && da != 1 && db != 1) return false;
        out[i] = da == 1 ? db : da;
    }
    return true;
}

bool normaliseAxis(std::int64_t& axis, std::size_t rank) {
    const auto r = static_cast<std::int64_t>(rank);
    if (axis < 0) axis += r;
    return axis >= 0 && axis < r;
}

// For rank 4 and moved {1} this is {0, 2, 3, 1}. The axes in moved must already be normalised: a
// negative one would match no i and be appended as it stands.
Dims axesMovedLast(std::size_t rank, const Dims& moved) {
    Dims perm;
    for (std::size_t i = 0; i < rank; ++i) {
        if (std::find(moved.begin(), moved.end(), std::int64_t(i)) == moved.end()) {
            perm.push_back(static_cast<std::int64_t>(i));
        }
    }
    perm.insert(perm.end(), moved.begin(), moved.end());
    return perm;
}

Dims permutedDims(const Dims& x, const Dims& perm) {
    Dims out;
    for (std::int64_t axis : perm) out.push_back(x[axis]);
    return out;
}

}  // namespace framescout::platform::onednn
