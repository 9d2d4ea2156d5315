// Operators that only move data (reshapes, Transpose, Slice, Split, Identity) and Concat: a
// view of the bytes already there where the layout allows, else one reorder.

#include <algorithm>

#include "runtime/onednn/lowerings.h"
#include "runtime/onednn/memory_layouts.h"
#include "runtime/onednn/op_geometry.h"
#include "runtime/onednn/op_params.h"

namespace framescout::platform::onednn {

using dnnl::memory;

LowerResult lowerAlias(Lowering& l, std::size_t index) {
    const Node& n = l.graph.nodes[index];
    const int src = l.slotOf(n.inputs[0]);
    const auto view = reshapedView(l.descOf(src), l.graph.shapes.at(n.outputs[0]));
    if (view && l.aliasStrided(n.outputs[0], src, *view)) return std::nullopt;
    l.aliasValue(n.outputs[0], l.plain(n.inputs[0]));
    return std::nullopt;
}

LowerResult lowerTranspose(Lowering& l, std::size_t index) {
    const Node& n = l.graph.nodes[index];
    const Dims& x = l.graph.shapes.at(n.inputs[0]);
    const Dims perm = transposePerm(n, x.size());
    // Input axis perm[i] becomes output axis i.
    std::vector<int> moves(x.size());
    for (std::size_t i = 0; i < perm.size(); ++i) moves[perm[i]] = static_cast<int>(i);
    const int strided = l.slotOf(n.inputs[0]);
    const bool hasStrides = isStrided(l.descOf(strided));
    if (hasStrides &&
        l.aliasStrided(n.outputs[0], strided, l.descOf(strided).permute_axes(moves))) {
        return std::nullopt;
    }
    // A strided input (a head's channels-last output seen through a Reshape) is gathered by
    // the one reorder that writes the output, not first made dense: that would copy it twice.
    const int src = hasStrides ? strided : l.plain(n.inputs[0]);
    const memory::desc view = l.descOf(src).permute_axes(moves);
    const int dst = l.newValue(n.outputs[0], plainDesc(l.graph.shapes.at(n.outputs[0])));
    l.markPlain(dst);
    l.reorderInto(src, view, dst);
    return std::nullopt;
}

LowerResult lowerSlices(Lowering& l, std::size_t index) {
    const Node& n = l.graph.nodes[index];
    const Dims& x = l.graph.shapes.at(n.inputs[0]);
    // Parts of a strided input (a head's channels-last output seen transposed) are cut from it
    // as it lies: making it dense first would copy every element once more.
    const int strided = l.slotOf(n.inputs[0]);
    const int src = isStrided(l.descOf(strided)) ? strided : l.plain(n.inputs[0]);
    Dims offset(x.size(), 0);
    std::int64_t axis = n.op == "Split" ? n.intAttr("axis", 0) : 0;
    normaliseAxis(axis, x.size());
    if (n.op == "Slice") {
        SliceBox box;
        sliceOf(l.graph, n, x, box);
        offset = box.starts;
    }
    for (const std::string& out : n.outputs) {
        const Dims& y = l.graph.shapes.at(out);
        const memory::desc view = l.descOf(src).submemory_desc(toDnnl(y), toDnnl(offset));
        const int dst = l.newValue(out, plainDesc(y));
        l.markPlain(dst);
        l.reorderInto(src, view, dst);
        offset[axis] += y[axis];
    }
    return std::nullopt;
}

// The run of entries copied out, then seen with the output's dims (the axis dropped or
// replaced by the indices' dims).
LowerResult lowerGather(Lowering& l, std::size_t index) {
    const Node& n = l.graph.nodes[index];
    const Dims& x = l.graph.shapes.at(n.inputs[0]);
    GatherRun run;
    gatherRunOf(l.graph, n, x, run);
    const int src = l.plain(n.inputs[0]);
    Dims part = x, offset(x.size(), 0);
    part[run.axis] = run.count;
    offset[run.axis] = run.first;
    const memory::desc view = l.descOf(src).submemory_desc(toDnnl(part), toDnnl(offset));
    Slot picked;
    picked.desc = plainDesc(part);
    const int dst = l.addSlot(picked);
    l.reorderInto(src, view, dst);
    l.aliasValue(n.outputs[0], dst);
    return std::nullopt;
}

namespace {

// The storage of each part (a dense value alone in its storage) becomes its place in the
// output's when every part is one contiguous block there (all dimensions before the axis are
// 1): the producers then write the output and nothing is copied.
std::vector<int> partRoots(const Lowering& l, const Node& n, std::int64_t axis) {
    const Dims& y = l.graph.shapes.at(n.outputs[0]);
    for (std::int64_t i = 0; i < axis; ++i) {
        if (y[i] != 1) return {};
    }
    std::vector<int> roots;
    for (const std::string& in : n.inputs) {
        const auto it = l.values().find(in);
        if (it == l.values().end()) return {};
        const Slot& part = l.net.slots[it->second];
        const Slot& root = l.net.slots[part.root];
        if (root.external || part.within != 0 || root.desc.get_size() != part.desc.get_size() ||
            !sameBytes(part.desc, plainDesc(l.graph.shapes.at(in))) ||
            std::count(roots.begin(), roots.end(), part.root) != 0) {
            return {};
        }
        roots.push_back(part.root);
    }
    return roots;
}

bool concatInPlace(Lowering& l, const Node& n, std::int64_t axis) {
    const std::vector<int> roots = partRoots(l, n, axis);
    if (roots.empty()) return false;
    Slot whole;
    whole.desc = plainDesc(l.graph.shapes.at(n.outputs[0]));
    const int out = l.addSlot(whole);
    std::size_t at = 0;
    for (const int root : roots) {
        const Slot moved = l.net.slots[root];
        if (moved.firstUse >= 0) {
            l.use(out, moved.firstUse);
            l.use(out, moved.lastUse);
        }
        for (Slot& s : l.net.slots) {
            if (s.root != root) continue;
            s.root = out;
            s.within += at;
        }
        at += moved.desc.get_size();
    }
    l.bind(n.outputs[0], out);
    l.markPlain(out);
    return true;
}

// A constant part's layout: the dimension order of the first computed part when that lies in
// plain strides (channels-last beside a convolution), so that the concatenation reads every
// part alike; dense row-major otherwise.
memory::desc constantPartDesc(const Lowering& l, const Node& n, const Dims& dims) {
    for (const std::string& in : n.inputs) {
        const auto it = l.values().find(in);
        if (it == l.values().end()) continue;
        const memory::desc& like = l.descOf(it->second);
        if (!isStrided(like) || like.data.ndims != static_cast<int>(dims.size())) break;
        // Axes from the outermost stride to the innermost, laid out in that order.
        Dims order(dims.size());
        for (std::size_t i = 0; i < order.size(); ++i) order[i] = static_cast<std::int64_t>(i);
        const auto* strides = like.data.format_desc.blocking.strides;
        std::stable_sort(order.begin(), order.end(),
                         [&](std::int64_t a, std::int64_t b) { return strides[a] > strides[b]; });
        return permutedLayout(dims, order);
    }
    return plainDesc(dims);
}

// Each part reordered into its place in the output dst laid out as whole.
void reorderPartsInto(Lowering& l, const Node& n, std::int64_t axis, const memory::desc& whole,
                      int dst) {
    const auto at = static_cast<std::size_t>(axis);
    Dims offset(static_cast<std::size_t>(whole.data.ndims), 0);
    for (const std::string& in : n.inputs) {
        const Dims& part = l.graph.shapes.at(in);
        if (part[at] == 0) continue;
        const int place = l.viewOf(dst, whole.submemory_desc(toDnnl(part), toDnnl(offset)));
        const int src = l.slotOf(in);
        l.reorderInto(src, l.descOf(src), place);
        offset[at] += part[at];
    }
}

// Parts joined along the innermost axis (a head's centre, size and scores into rows), each
// reordered into its place in the output: oneDNN's concatenation copies such short runs one
// at a time, slower than the reorders.
bool concatInnermost(Lowering& l, const Node& n, std::int64_t axis) {
    const Dims& y = l.graph.shapes.at(n.outputs[0]);
    if (axis + 1 != static_cast<std::int64_t>(y.size())) return false;
    for (const std::string& in : n.inputs) {
        if (l.graph.isConstant(in)) return false;
    }
    const memory::desc whole = plainDesc(y);
    const int dst = l.newValue(n.outputs[0], whole);
    l.markPlain(dst);
    reorderPartsInto(l, n, axis, whole, dst);
    return true;
}

// Parts whose lengths along the axis are whole channel blocks of a blocked output (nChw8c
// beside AVX2 convolutions), each reordered into its place: oneDNN's concatenation copies
// blocked parts several times slower than a reorder does, and on one thread.
bool partsFillWholeBlocks(const Lowering& l, const Node& n, std::int64_t axis,
                          const memory::desc& whole) {
    const auto& blocking = whole.data.format_desc.blocking;
    for (int k = 0; k < blocking.inner_nblks; ++k) {
        if (blocking.inner_idxs[k] != axis) continue;
        for (const std::string& in : n.inputs) {
            if (l.graph.shapes.at(in)[static_cast<std::size_t>(axis)] % blocking.inner_blks[k] !=
                0) {
                return false;
            }
        }
    }
    return true;
}

bool concatBlocked(Lowering& l, const Node& n, std::int64_t axis, const memory::desc& whole) {
    if (isStrided(whole) || !partsFillWholeBlocks(l, n, axis, whole)) return false;
    reorderPartsInto(l, n, axis, whole, l.newValue(n.outputs[0], whole));
    return true;
}

}  // namespace

LowerResult lowerConcat(Lowering& l, std::size_t index) {
    const Node& n = l.graph.nodes[index];
    std::int64_t axis = n.intAttr("axis", 0);
    normaliseAxis(axis, l.graph.shapes.at(n.outputs[0]).size());
    if (concatInPlace(l, n, axis) || concatInnermost(l, n, axis)) return std::nullopt;
    std::vector<memory::desc> descs;
    std::vector<Arg> args;
    const bool hasConstant =
        std::any_of(n.inputs.begin(), n.inputs.end(),
                    [&](const std::string& in) { return l.graph.isConstant(in); });
    for (std::size_t i = 0; i < n.inputs.size(); ++i) {
        const std::string& in = n.inputs[i];
        const int key = DNNL_ARG_MULTIPLE_SRC + static_cast<int>(i);
        if (l.graph.isConstant(in)) {
            // A constant part (an anchor grid) is a weight the concatenation copies in each run.
            const Dims dims = l.dimsOf(in);
            const memory::desc desc = constantPartDesc(l, n, dims);
            args.push_back({key, true, l.weight(l.floatConstant(in), dims, desc)});
            descs.push_back(desc);
            continue;
        }
        Arg arg{key, false, l.slotOf(in)};
        // Beside a constant, a channel-blocked part is read dense: oneDNN's fast concatenation
        // wants every part in one plain order.
        if (hasConstant && !isStrided(l.descOf(arg.index))) arg.index = l.plain(in);
        descs.push_back(l.descOf(arg.index));
        args.push_back(arg);
    }
    const dnnl::concat::primitive_desc pd(static_cast<int>(axis), descs, l.net.engine,
                                          Lowering::userScratchpad());
    if (!hasConstant && concatBlocked(l, n, axis, pd.dst_desc())) return std::nullopt;
    const int dst = l.newValue(n.outputs[0], pd.dst_desc());
    args.push_back({DNNL_ARG_DST, false, dst});
    l.addStep(dnnl::concat(pd), args, pd.scratchpad_desc());
    return std::nullopt;
}

}  // namespace framescout::platform::onednn
