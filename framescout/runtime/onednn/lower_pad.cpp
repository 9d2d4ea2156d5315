// Pad, where no convolution or pooling took it into its padding. oneDNN has no pad primitive:
// the output is filled (the constant, copied from a weight of one row), the input copied into
// its inside through a view, and for reflect and edge the border slices copied from inside
// the output itself, one axis after the other.

#include <algorithm>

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
    // only inside: a slice at `at` along the axis over exactly that.
    memory::desc slice(std::size_t axis, std::int64_t at) const {
        Dims dims = y_, offsets(y_.size(), 0);
        for (std::size_t i = axis + 1; i < y_.size(); ++i) {
            dims[i] = x_[i];
            offsets[i] = p_.begin[i];
        }
        dims[axis] = 1;
        offsets[axis] = at;
        return plainDesc(y_).submemory_desc(toDnnl(dims), toDnnl(offsets));
    }

    void copy(std::size_t axis, std::int64_t from, std::int64_t to) {
        const memory::desc source = slice(axis, from);
        l_.reorderInto(l_.viewOf(dst_, source), source, l_.viewOf(dst_, slice(axis, to)));
    }

    // The border of one axis from its inside: mirrored without the edge, or the edge repeated.
    void border(std::size_t axis) {
        const bool reflect = p_.mode == "reflect";
        const std::int64_t b = p_.begin[axis], size = x_[axis];
        for (std::int64_t j = 0; j < b; ++j) copy(axis, reflect ? b + 1 + j : b, b - 1 - j);
        for (std::int64_t j = 0; j < p_.end[axis]; ++j) {
            copy(axis, reflect ? b + size - 2 - j : b + size - 1, b + size + j);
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
    PadCopies copies(l, p, x, y, dst);
    for (std::size_t axis = 0; axis < x.size(); ++axis) copies.border(axis);
    return std::nullopt;
}

}  // namespace framescout::platform::onednn
