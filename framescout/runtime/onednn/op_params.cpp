/*
 * Turns a node's attributes and the graph's constants into plain integers, floats and shapes.
 * Constant values arrive as doubles, so integer parameters pass through integerOf, and a name that
 * is no constant makes the reader return false. The shape functions then work on those integers
 * without looking at the graph, while sliceOf and gatherRunOf do both steps. After a false result
 * the output argument may be cleared or half filled.
 */
#include "runtime/onednn/op_params.h"

#include <algorithm>
#include <cmath>
#include <numeric>

#include "runtime/onednn/op_geometry.h"

namespace framescout::platform::onednn {

bool shapeOf(const Graph& g, const std::string& name, Dims& dims) {
    const auto it = g.shapes.find(name);
    if (it != g.shapes.end()) {
        dims = it->second;
        return true;
    }
    const auto c = g.constants.find(name);
    if (c == g.constants.end()) return false;
    dims = c->second.dims;
    return true;
}

// The limit lies just under 2^63, about 9.223e18, so the cast stays in range. A fraction is cut
// towards zero: 2.7 becomes 2.
bool integerOf(double v, std::int64_t& out) {
    if (!std::isfinite(v) || v < -9.2e18 || v > 9.2e18) return false;
    out = static_cast<std::int64_t>(v);
    return true;
}

bool intsOf(const Graph& g, const std::string& name, Dims& out) {
    const auto it = g.constants.find(name);
    if (it == g.constants.end()) return false;
    out.clear();
    for (std::size_t i = 0; i < it->second.size(); ++i) {
        std::int64_t v = 0;
        if (!integerOf(it->second.at(i), v)) return false;
        out.push_back(v);
    }
    return true;
}

bool floatsOf(const Graph& g, const std::string& name, std::vector<float>& out) {
    const auto it = g.constants.find(name);
    if (it == g.constants.end()) return false;
    out.clear();
    for (std::size_t i = 0; i < it->second.size(); ++i) {
        out.push_back(static_cast<float>(it->second.at(i)));
    }
    return true;
}

// The attribute wins over the input. With neither, the result is true and axes is empty, which
// squeezeDims takes as every axis of size 1; false means the axes input is not a usable constant.
bool axesOf(const Graph& g, const Node& n, Dims& axes) {
    if (n.has("axes")) {
        axes = n.intsAttr("axes");
        return true;
    }
    if (!n.input(1).empty()) return intsOf(g, n.input(1), axes);
    axes.clear();
    return true;
}

// [1, 3, 1, 5] with axes {0, -2} gives [3, 5]: -2 becomes 2, and both named dims are 1. A repeated
// axis only marks the same entry again.
bool squeezeDims(const Dims& in, Dims axes, Dims& out) {
    for (auto& a : axes) {
        if (!normaliseAxis(a, in.size()) || in[a] != 1) return false;
    }
    // Marked once each: a file can list tens of thousands of axes.
    std::vector<bool> drop(in.size(), axes.empty());
    for (std::int64_t a : axes) drop[static_cast<std::size_t>(a)] = true;
    out.clear();
    for (std::size_t i = 0; i < in.size(); ++i) {
        // Named axes were already checked to be 1, so the second test matters when no axes are
        // given: drop is then true throughout, and dims other than 1 must still be kept.
        if (!drop[i] || in[i] != 1) out.push_back(in[i]);
    }
    return true;
}

// The axes count positions in the result, hence the larger rank: [3, 5] with {0, -1} has rank 4,
// the axes become {0, 3}, and the result is [1, 3, 5, 1].
bool unsqueezeDims(const Dims& in, Dims axes, Dims& out) {
    const std::size_t rank = in.size() + axes.size();
    for (auto& a : axes) {
        if (!normaliseAxis(a, rank)) return false;
    }
    // Sorted once: a file can list tens of thousands of axes (a folded Range).
    std::sort(axes.begin(), axes.end());
    // Compared after normalising, so that 0 and -4 in rank 4 are found to be the same axis.
    if (std::adjacent_find(axes.begin(), axes.end()) != axes.end()) return false;
    out.clear();
    std::size_t next = 0, axis = 0;
    for (std::size_t i = 0; i < rank; ++i) {
        if (axis < axes.size() && axes[axis] == static_cast<std::int64_t>(i)) {
            ++axis;
            out.push_back(1);
        } else {
            if (next >= in.size()) return false;
            out.push_back(in[next++]);
        }
    }
    return next == in.size();
}

// A 0 copies the input's dim at that position unless allowZero makes it a real zero, and one -1
// takes what is left. [2, 3, 4] to {0, -1}: known is 2, total 24, so the result is [2, 12].
bool reshapeDims(const Dims& in, const Dims& target, bool allowZero, Dims& out) {
    out.clear();
    std::int64_t known = 1;
    int inferred = -1;
    for (std::size_t i = 0; i < target.size(); ++i) {
        std::int64_t d = target[i];
        if (d == 0 && !allowZero) {
            if (i >= in.size()) return false;
            d = in[i];
        }
        if (d == -1) {
            if (inferred >= 0) return false;
            inferred = static_cast<int>(i);
            // A placeholder that keeps the positions in out aligned with target until the product
            // of the others is known.
            out.push_back(1);
            continue;
        }
        if (d < 0 || __builtin_mul_overflow(known, d, &known)) return false;
        out.push_back(d);
    }
    const std::int64_t total = elementCount(in);
    if (inferred >= 0) {
        // A zero product leaves the inferred dim undetermined, and would divide by zero.
        if (known == 0 || total % known != 0) return false;
        out[inferred] = total / known;
    }
    return elementCount(out) == total;
}

namespace {

// Slice bounds as exporters write them: INT64_MAX (or MIN) for "to the end", which the double
// a constant holds rounds past the int64 range; such a bound is clamped to the axis anyway.
bool boundsOf(const Graph& g, const std::string& name, Dims& out) {
    const auto it = g.constants.find(name);
    if (it == g.constants.end()) return false;
    out.clear();
    for (std::size_t i = 0; i < it->second.size(); ++i) {
        const double v = it->second.at(i);
        std::int64_t bound = 0;
        // INT64_MAX becomes 2^63 as a double, one past what the cast can take, so it is replaced
        // by the integer limit. NaN and infinities go on to integerOf, which refuses them.
        if (std::isfinite(v) && std::fabs(v) > 9.2e18) {
            bound = v > 0 ? INT64_MAX : INT64_MIN;
        } else if (!integerOf(v, bound)) {
            return false;
        }
        out.push_back(bound);
    }
    return true;
}

// A starts attribute marks the older form, which has no steps; steps then stays empty and passes
// the final test. In the input form, axes stays empty when its input is absent, and sliceOf fills
// it in.
bool sliceParams(const Graph& g, const Node& n, Dims& starts, Dims& ends, Dims& axes) {
    Dims steps;
    if (n.has("starts")) {
        starts = n.intsAttr("starts");
        ends = n.intsAttr("ends");
        axes = n.intsAttr("axes");
    } else {
        if (!boundsOf(g, n.input(1), starts) || !boundsOf(g, n.input(2), ends)) return false;
        if (!n.input(3).empty() && !intsOf(g, n.input(3), axes)) return false;
        if (!n.input(4).empty() && !intsOf(g, n.input(4), steps)) return false;
    }
    return std::all_of(steps.begin(), steps.end(), [](std::int64_t s) { return s == 1; });
}

}  // namespace

bool sliceOf(const Graph& g, const Node& n, const Dims& in, SliceBox& box) {
    Dims starts, ends, axes;
    if (!sliceParams(g, n, starts, ends, axes)) return false;
    if (axes.empty()) {
        axes.resize(starts.size());
        std::iota(axes.begin(), axes.end(), 0);
    }
    if (starts.size() != ends.size() || axes.size() != starts.size()) return false;
    // The box starts as the whole input, so axes the slice does not name keep their full extent.
    box.starts.assign(in.size(), 0);
    box.ends = in;
    for (std::size_t i = 0; i < axes.size(); ++i) {
        std::int64_t a = axes[i];
        if (!normaliseAxis(a, in.size())) return false;
        auto clampIndex = [&](std::int64_t v) {
            // A negative bound counts from the end of the axis. On an extent of 640, start -320
            // becomes 320 and an end of INT64_MAX is clamped to 640.
            if (v < 0) v += in[a];
            return std::clamp<std::int64_t>(v, 0, in[a]);
        };
        box.starts[a] = clampIndex(starts[i]);
        // An end before its start is raised to it, so the slice is empty and its length is never
        // negative.
        box.ends[a] = std::max(box.starts[a], clampIndex(ends[i]));
    }
    return true;
}

Dims transposePerm(const Node& n, std::size_t rank) {
    Dims perm = n.intsAttr("perm");
    if (perm.empty()) {
        for (std::size_t i = rank; i-- > 0;) perm.push_back(static_cast<std::int64_t>(i));
    }
    return perm;
}

// Indices {-2, -1} on an axis of 10 become 8 and 9: first 8, count 2. {2, 4}, a repeated index or
// a descending list is refused, and so is an empty list, which has no first entry.
bool gatherRunOf(const Graph& g, const Node& n, const Dims& in, GatherRun& run) {
    Dims picks;
    run.axis = n.intAttr("axis", 0);
    if (!intsOf(g, n.input(1), picks) || picks.empty() || !normaliseAxis(run.axis, in.size())) {
        return false;
    }
    const std::int64_t extent = in[run.axis];
    for (std::size_t i = 0; i < picks.size(); ++i) {
        std::int64_t k = picks[i] < 0 ? picks[i] + extent : picks[i];
        if (k < 0 || k >= extent) return false;
        if (i == 0) run.first = k;
        if (k != run.first + static_cast<std::int64_t>(i)) return false;
    }
    run.count = static_cast<std::int64_t>(picks.size());
    return true;
}

}  // namespace framescout::platform::onednn
