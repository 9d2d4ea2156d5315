// Pad, where no convolution or pooling took it into its padding. oneDNN has no pad primitive:
// the output is filled (the constant, copied from a weight of one row), the input copied into
// its inside through a view, and for reflect and edge the border rows copied from inside the
// output itself, one axis after the other.

#include <algorithm>

#include "runtime/onednn/graph_budgets.h"
#include "runtime/onednn/lowerings.h"
#include "runtime/onednn/reduce_pad_params.h"

namespace framescout::platform::onednn {
namespace {

using dnnl::memory;

class PadCopies {
 public:
    PadCopies(Lowering& l, const PadSpec& p, const Dims& x, const Dims& y, int dst)
        : l_(l), p_(p), x_(x), y_(y), dst_(dst) {}

    // Axes before `axis` are padded already (their whole extent holds values), axes after it
    // only inside: `count` rows from `at` along the axis over exactly that.
    memory::desc rows(std::size_t axis, std::int64_t at, std::int64_t count) const {
        Dims dims = y_, offsets(y_.size(), 0);
        for (std::size_t i = axis + 1; i < y_.size(); ++i) {
            dims[i] = x_[i];
            offsets[i] = p_.begin[i];
        }
        dims[axis] = count;
        offsets[axis] = at;
        return plainDesc(y_).submemory_desc(toDnnl(dims), toDnnl(offsets));
    }

    // The row at `at` read `count` times: a stride of 0 along the axis.
    memory::desc repeatedRow(std::size_t axis, std::int64_t at, std::int64_t count) const {
        dnnl_memory_desc_t md = rows(axis, at, 1).data;
        md.dims[axis] = md.padded_dims[axis] = count;
        md.format_desc.blocking.strides[axis] = 0;
        return memory::desc(md);
    }

    void copy(const memory::desc& source, const memory::desc& target) {
        l_.reorderInto(l_.viewOf(dst_, source), source, l_.viewOf(dst_, target));
    }

    // The border of one axis from its inside: the edge row repeated, one copy per side, or
    // mirrored without the edge, one copy per row (reflect pads are narrower than the input).
    void border(std::size_t axis) {
        const std::int64_t b = p_.begin[axis], e = p_.end[axis], size = x_[axis];
        if (p_.mode != "reflect") {
            if (b > 0) copy(repeatedRow(axis, b, b), rows(axis, 0, b));
            if (e > 0) copy(repeatedRow(axis, b + size - 1, e), rows(axis, b + size, e));
            return;
        }
        for (std::int64_t j = 0; j < b; ++j)
            copy(rows(axis, b + 1 + j, 1), rows(axis, b - 1 - j, 1));
        for (std::int64_t j = 0; j < e; ++j) {
            copy(rows(axis, b + size - 2 - j, 1), rows(axis, b + size + j, 1));
        }
    }

 private:
    Lowering& l_;
    const PadSpec& p_;
    const Dims& x_;
    const Dims& y_;
    int dst_;
};

// One row of the output's width read for every row: strides of 0 but along the last axis.
memory::desc repeatedRow(const Dims& y) {
    memory::dims strides(y.size(), 0);
    strides.back() = 1;
    return memory::desc(toDnnl(y), memory::data_type::f32, strides);
}

// The row as a weight under that descriptor (whose size is the one row).
int rowWeight(Lowering& l, const memory::desc& rows, std::int64_t width, float value) {
    memory m(rows, l.net.engine);
    std::fill_n(static_cast<float*>(m.get_data_handle()), width, value);
    l.net.weights.push_back(m);
    return static_cast<int>(l.net.weights.size()) - 1;
}

// One copy per mirrored row, over all axes.
std::size_t reflectCopies(const PadSpec& p) {
    std::size_t copies = 0;
    for (std::size_t i = 0; i < p.begin.size(); ++i) {
        copies += static_cast<std::size_t>(p.begin[i] + p.end[i]);
    }
    return copies;
}

}  // namespace

LowerResult lowerPad(Lowering& l, std::size_t index) {
    const Node& n = l.graph.nodes[index];
    const Dims& x = l.graph.shapes.at(n.inputs[0]);
    const Dims& y = l.graph.shapes.at(n.outputs[0]);
    PadSpec p;
    padOf(l.graph, n, x.size(), p);
    const int src = l.plain(n.inputs[0]);
    const int dst = l.newValue(n.outputs[0], plainDesc(y));
    l.markPlain(dst);
    if (p.mode == "constant" && x != y) {
        const memory::desc rows = repeatedRow(y);
        const int row = rowWeight(l, rows, y.back(), p.value);
        const dnnl::reorder::primitive_desc pd(l.net.engine, rows, l.net.engine, plainDesc(y),
                                               Lowering::userScratchpad());
        l.addStep(dnnl::reorder(pd), {{DNNL_ARG_FROM, true, row}, {DNNL_ARG_TO, false, dst}},
                  pd.scratchpad_desc());
    }
    const memory::desc inside = plainDesc(y).submemory_desc(toDnnl(x), toDnnl(p.begin));
    l.reorderInto(src, l.descOf(src), l.viewOf(dst, inside));
    if (p.mode == "constant") return std::nullopt;
    if (p.mode == "reflect" && reflectCopies(p) > kStepsMost - l.net.steps.size()) {
        return overBudget("reflect pad of more rows than a network has primitives");
    }
    PadCopies copies(l, p, x, y, dst);
    for (std::size_t axis = 0; axis < x.size(); ++axis) copies.border(axis);
    return std::nullopt;
}

}  // namespace framescout::platform::onednn
