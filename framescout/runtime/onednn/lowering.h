#pragma once

// What the lowering functions share: the graph, the network being built, the fusion and
// layout decisions, and the activations' slots. Each lowering function (lowerings.h) turns one
// node into steps through these helpers.

#include <map>
#include <optional>
#include <set>

#include "runtime/onednn/fusion.h"
#include "runtime/onednn/network_impl.h"

namespace framescout::platform::onednn {

using Tag = dnnl::memory::format_tag;

dnnl::memory::dims toDnnl(const Dims& d);
dnnl::memory::desc plainDesc(const Dims& dims);  // dense row-major
dnnl::memory::desc anyDesc(const Dims& dims);    // left to the primitive
// x's dims laid out as the dense array of permutedDims(x, perm): the layout in which the axes
// perm ends with are innermost. Reading a value through it with Lowering::as copies it there.
dnnl::memory::desc permutedLayout(const Dims& x, const Dims& perm);

class Lowering {
 public:
    Lowering(Graph& graph, Network::Impl& net, const FusionPlan& fusion,
             const std::set<std::string>& readDense);

    // Lowers every node not absorbed by another and binds the outputs.
    LowerResult lowerAll();

    Graph& graph;
    Network::Impl& net;

    // Fusion and layout decisions.
    FusedNode fused(std::size_t index) const;  // without an activation when none was fused
    std::size_t onlyConsumer(const std::string& name) const;
    // Whether every reader of the value only moves it (see readDenseValues).
    bool readDense(const std::string& name) const { return readDense_.count(name) != 0; }

    // Slots.
    int addSlot(Slot slot);
    int slotOf(const std::string& name);  // a computed value's; a constant leaves a failure
    const dnnl::memory::desc& descOf(int slot) const { return net.slots[slot].desc; }
    int newValue(const std::string& name, const dnnl::memory::desc& desc);
    int as(int slot, dnnl::memory::desc desc);  // the value in a layout, copied when needed
    int viewOf(int slot, const dnnl::memory::desc& desc);  // the same storage, another desc
    int plain(const std::string& name);                    // the value dense row-major
    void aliasValue(const std::string& name, int dense);
    bool aliasStrided(const std::string& name, int src, const dnnl::memory::desc& view);
    void markPlain(int slot) { plainOf_[slot] = slot; }
    void bind(const std::string& name, int slot) { values_[name] = slot; }
    const std::map<std::string, int>& values() const { return values_; }
    void use(int slot, int step);

    // Steps and weights.
    void addStep(dnnl::primitive primitive, std::vector<Arg> args,
                 const dnnl::memory::desc& scratchpad);
    void reorderInto(int src, dnnl::memory::desc srcView, int dst);
    // One elementwise step reading and writing the slot's own buffer.
    void eltwiseInPlace(int slot, const EltwiseStep& step);
    int weight(const std::vector<float>& values, const Dims& dims,
               const dnnl::memory::desc& target);
    // Sets the bytes of Winograd's weights in this layout beyond their values aside, from an
    // allowance of their own; false (nothing set aside) when the allowance is spent.
    bool reserveWinogradWeights(const dnnl::memory::desc& layout, const Dims& dims);
    const std::vector<float>& floatConstant(const std::string& name);
    Dims dimsOf(const std::string& name) const;  // of an activation or a constant

    static dnnl::primitive_attr userScratchpad();
    static dnnl::primitive_attr withActivation(const std::optional<Activation>& act);

 private:
    LowerResult lowerNode(std::size_t index);
    std::string nodeLabel(std::size_t index) const;
    LowerResult bindOutputs();

    const FusionPlan& fusion_;
    const std::set<std::string>& readDense_;
    const Consumers consumers_;
    std::map<std::string, int> values_;
    std::map<int, int> plainOf_;
    std::vector<std::pair<int, int>> reordered_;  // (value, its copy in another layout)
    std::optional<Unsupported> failure_;
    std::string current_;             // the label of the node being lowered
    std::int64_t weightBytes_ = 0;    // of the weights made so far, in their layouts
    std::int64_t winogradBytes_ = 0;  // of those, set aside for Winograd's transformed weights
};

}  // namespace framescout::platform::onednn
