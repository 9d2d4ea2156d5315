// The lowering's shared state: every activation a slot of the per-run arena, every constant a
// weight reordered once, every node a few steps.

#include "runtime/onednn/lowering.h"

#include <algorithm>
#include <iterator>
#include <stdexcept>

#include "runtime/onednn/graph_validation.h"
#include "runtime/onednn/graph_budgets.h"
#include "runtime/onednn/memory_layouts.h"

namespace framescout::platform::onednn {

using dnnl::memory;

memory::dims toDnnl(const Dims& d) {
    return memory::dims(d.begin(), d.end());
}

memory::desc permutedLayout(const Dims& x, const Dims& perm) {
    memory::dims strides(x.size());
    memory::dim step = 1;
    for (std::size_t i = perm.size(); i-- > 0;) {
        strides[perm[i]] = step;
        step *= x[perm[i]];
    }
    return memory::desc(toDnnl(x), memory::data_type::f32, strides);
}

memory::desc plainDesc(const Dims& dims) {
    static const Tag tags[] = {Tag::a,    Tag::a,     Tag::ab,    Tag::abc,
                               Tag::abcd, Tag::abcde, Tag::abcdef};
    if (dims.empty()) return memory::desc({1}, memory::data_type::f32, Tag::a);
    // Shape inference refuses activations of a higher rank; constants are not checked there.
    if (dims.size() >= std::size(tags)) throw std::length_error("a tensor of rank over 6");
    return memory::desc(toDnnl(dims), memory::data_type::f32, tags[dims.size()]);
}

memory::desc anyDesc(const Dims& dims) {
    return memory::desc(toDnnl(dims), memory::data_type::f32, Tag::any);
}

Lowering::Lowering(Graph& g, Network::Impl& n, const FusionPlan& fusion,
                   const std::set<std::string>& readDense)
    : graph(g), net(n), fusion_(fusion), readDense_(readDense), consumers_(consumersOf(g)) {}

LowerResult Lowering::lowerAll() {
    Slot input;
    input.desc = plainDesc(graph.inputDims);
    input.external = true;
    net.inputSlot = addSlot(input);
    values_[graph.inputName] = net.inputSlot;
    for (std::size_t i = 0; i < graph.nodes.size(); ++i) {
        if (fusion_.absorbed.count(i)) continue;
        const Node& n = graph.nodes[i];
        current_ = nodeLabel(i);
        try {
            if (auto issue = lowerNode(i))
                return Unsupported{issue->what, onednn::nodeLabel(n, n.position)};
        } catch (const dnnl::error& e) {
            return Unsupported{n.op + " (" + e.what() + ")", onednn::nodeLabel(n, n.position)};
        }
        if (failure_) {
            failure_->node = onednn::nodeLabel(n, n.position);
            return failure_;
        }
    }
    return bindOutputs();
}

LowerResult Lowering::lowerNode(std::size_t index) {
    const std::string& op = graph.nodes[index].op;
    const OperatorRow* row = operatorRow(op);
    if (row == nullptr || row->lower == nullptr) return Unsupported{op};
    return row->lower(*this, index);
}

std::string Lowering::nodeLabel(std::size_t index) const {
    const Node& n = graph.nodes[index];
    if (!n.name.empty()) return n.name;
    return n.op + " #" + std::to_string(index);
}

LowerResult Lowering::bindOutputs() {
    current_ = "outputs";
    for (const auto& name : graph.outputNames) {
        if (graph.isConstant(name)) return Unsupported{"constant output " + name};
        const int slot = plain(name);
        if (failure_) return failure_;
        net.outputs.push_back({name, graph.shapes.at(name), slot});
        use(slot, static_cast<int>(net.steps.size()));
    }
    return std::nullopt;
}

FusedNode Lowering::fused(std::size_t index) const {
    const auto it = fusion_.fused.find(index);
    if (it != fusion_.fused.end()) return it->second;
    return {std::nullopt, graph.nodes[index].outputs[0]};
}

std::size_t Lowering::onlyConsumer(const std::string& name) const {
    const auto it = consumers_.find(name);
    if (it == consumers_.end() || it->second.size() != 1) return kGraphOutput;
    return it->second[0];
}

int Lowering::addSlot(Slot slot) {
    const int index = static_cast<int>(net.slots.size());
    if (slot.root < 0) slot.root = index;
    net.slots.push_back(slot);
    return index;
}

void Lowering::use(int slot, int step) {
    Slot& root = net.slots[net.slots[slot].root];
    // Uses may come out of order: a concatenation done in place takes over its parts'
    // storage, and a later part may have been written first.
    root.firstUse = root.firstUse < 0 ? step : std::min(root.firstUse, step);
    root.lastUse = std::max(root.lastUse, step);
}

// A constant where the compiler expects an activation leaves a failure for the node and the
// input's slot in its place.
int Lowering::slotOf(const std::string& name) {
    const auto it = values_.find(name);
    if (it != values_.end()) return it->second;
    failure_ = Unsupported{"constant " + name + " where an activation is expected"};
    return net.inputSlot;
}

int Lowering::newValue(const std::string& name, const memory::desc& desc) {
    Slot slot;
    slot.desc = desc;
    const int index = addSlot(slot);
    values_[name] = index;
    return index;
}

// Itself when its bytes already lie so, else a copy reordered once into a new slot.
int Lowering::as(int slot, memory::desc desc) {
    if (descOf(slot) == desc) return slot;
    if (sameBytes(descOf(slot), desc)) return viewOf(slot, desc);
    for (const auto& [from, copy] : reordered_) {
        if (from == slot && descOf(copy) == desc) return copy;
    }
    Slot out;
    out.desc = desc;
    const int target = addSlot(out);
    reorderInto(slot, descOf(slot), target);
    reordered_.push_back({slot, target});
    return target;
}

int Lowering::viewOf(int slot, const memory::desc& desc) {
    Slot view;
    view.desc = desc;
    view.root = net.slots[slot].root;
    view.within = net.slots[slot].within;
    return addSlot(view);
}

int Lowering::plain(const std::string& name) {
    const int slot = slotOf(name);
    const auto cached = plainOf_.find(slot);
    if (cached != plainOf_.end()) return cached->second;
    const int out = as(slot, plainDesc(graph.shapes.at(name)));
    plainOf_[slot] = out;
    return out;
}

// A new name for the same dense storage under the output's own shape.
void Lowering::aliasValue(const std::string& name, int dense) {
    const int slot = viewOf(dense, plainDesc(graph.shapes.at(name)));
    values_[name] = slot;
    plainOf_[slot] = slot;
}

// The value under a strided view of its source's bytes instead of a dense copy: when the view
// is dense anyway, or when only other layout operators read it (a head's Reshape and Transpose
// of a channels-last convolution output move no element). Other readers get plain layouts,
// which every kernel reads well.
bool Lowering::aliasStrided(const std::string& name, int src, const memory::desc& view) {
    const memory::desc dense = plainDesc(graph.shapes.at(name));
    if (sameBytes(view, dense)) {
        aliasValue(name, viewOf(src, dense));
        return true;
    }
    if (!isStrided(view) || !readDense(name)) return false;
    values_[name] = viewOf(src, view);
    return true;
}

void Lowering::addStep(dnnl::primitive primitive, std::vector<Arg> args,
                       const memory::desc& scratchpad) {
    const int index = static_cast<int>(net.steps.size());
    if (net.steps.size() >= kStepsMost && !failure_) {
        failure_ = overBudget("more than " + std::to_string(kStepsMost) + " primitives");
    }
    for (const Arg& a : args) {
        if (!a.weight) use(a.index, index);
    }
    const std::size_t bytes = scratchpad.get_size();
    net.scratchpadBytes = std::max(net.scratchpadBytes, bytes);
    if (bytes > 0) args.push_back({DNNL_ARG_SCRATCHPAD, false, -1});
    net.steps.push_back({std::move(primitive), std::move(args), current_});
}

void Lowering::reorderInto(int src, memory::desc srcView, int dst) {
    const dnnl::reorder::primitive_desc pd(net.engine, srcView, net.engine, descOf(dst),
                                           userScratchpad());
    addStep(dnnl::reorder(pd), {{DNNL_ARG_FROM, false, src}, {DNNL_ARG_TO, false, dst}},
            pd.scratchpad_desc());
}

void Lowering::eltwiseInPlace(int slot, const EltwiseStep& step) {
    const dnnl::eltwise_forward::desc desc(dnnl::prop_kind::forward_inference, step.alg,
                                           descOf(slot), step.alpha, step.beta);
    const dnnl::eltwise_forward::primitive_desc pd(desc, userScratchpad(), net.engine);
    addStep(dnnl::eltwise_forward(pd), {{DNNL_ARG_SRC, false, slot}, {DNNL_ARG_DST, false, slot}},
            pd.scratchpad_desc());
}

// A constant as a read-only weight in the given layout (reordered from dense row-major).
int Lowering::weight(const std::vector<float>& values, const Dims& dims,
                     const memory::desc& target) {
    // Counted before the reordered copy is made: blocked layouts pad a small layer's channels
    // to 16, so a weight can take far more bytes than its values.
    weightBytes_ += target.get_size();
    if (weightBytes_ - winogradBytes_ > weightBudgetBytes(graph.modelBytes)) {
        failure_ = overBudget("weights over the budget");
        // A weight without storage: the node's lowering goes on reading its layout, and the
        // network is never built.
        net.weights.emplace_back(target, net.engine, nullptr);
        return static_cast<int>(net.weights.size()) - 1;
    }
    const memory::desc source = plainDesc(dims);
    memory src(source, net.engine, const_cast<float*>(values.data()));
    memory dst(target, net.engine);
    if (source == target) {
        std::copy(values.begin(), values.end(), static_cast<float*>(dst.get_data_handle()));
    } else {
        dnnl::stream stream(net.engine);
        dnnl::reorder(src, dst).execute(stream, src, dst);
        stream.wait();
    }
    net.weights.push_back(dst);
    return static_cast<int>(net.weights.size()) - 1;
}

bool Lowering::reserveWinogradWeights(const memory::desc& layout, const Dims& dims) {
    const auto values = static_cast<std::int64_t>(elementCount(dims) * sizeof(float));
    const std::int64_t beyond =
        std::max<std::int64_t>(0, static_cast<std::int64_t>(layout.get_size()) - values);
    if (winogradBytes_ + beyond > winogradAllowanceBytes(graph.modelBytes)) return false;
    winogradBytes_ += beyond;
    return true;
}

const std::vector<float>& Lowering::floatConstant(const std::string& name) {
    Tensor& t = graph.constants.at(name);
    if (t.integral) {
        t.floats.assign(t.ints.begin(), t.ints.end());
        t.ints.clear();
        t.integral = false;
    }
    return t.floats;
}

Dims Lowering::dimsOf(const std::string& name) const {
    return graph.shapes.count(name) ? graph.shapes.at(name) : graph.constants.at(name).dims;
}

dnnl::primitive_attr Lowering::userScratchpad() {
    dnnl::primitive_attr attr;
    attr.set_scratchpad_mode(dnnl::scratchpad_mode::user);
    return attr;
}

dnnl::primitive_attr Lowering::withActivation(const std::optional<Activation>& act) {
    dnnl::primitive_attr attr = userScratchpad();
    if (act) {
        dnnl::post_ops ops;
        ops.append_eltwise(1.0f, act->alg, act->alpha, act->beta);
        for (const EltwiseStep& step : act->then) {
            ops.append_eltwise(1.0f, step.alg, step.alpha, step.beta);
        }
        attr.set_post_ops(ops);
    }
    return attr;
}

}  // namespace framescout::platform::onednn
