// Activations fused into the primitive before them.

#include <cmath>

#include "runtime/onednn/fusion.h"

namespace framescout::platform::onednn {

Consumers consumersOf(const Graph& g) {
    Consumers consumers;
    for (std::size_t i = 0; i < g.nodes.size(); ++i) {
        for (const auto& in : g.nodes[i].inputs) consumers[in].push_back(i);
    }
    for (const auto& out : g.outputNames) consumers[out].push_back(kGraphOutput);
    return consumers;
}

std::size_t onlyConsumer(const Consumers& consumers, const std::string& name) {
    const auto it = consumers.find(name);
    if (it == consumers.end() || it->second.size() != 1) return kGraphOutput;
    return it->second[0];
}

Producers producersOf(const Graph& g) {
    Producers producers;
    for (std::size_t i = 0; i < g.nodes.size(); ++i) {
        for (const auto& out : g.nodes[i].outputs) producers[out] = i;
    }
    return producers;
}

namespace {

class Fuser {
 public:
    Fuser(const Graph& g, FusionPlan& plan)
        : g_(g), producer_(producersOf(g)), users_(consumersOf(g)), plan_(plan) {}

    void run() {
        for (std::size_t i = 0; i < g_.nodes.size(); ++i) {
            if (plan_.absorbed.count(i)) continue;
            const Node& n = g_.nodes[i];
            const OperatorRow* row = operatorRow(n.op);
            if (row != nullptr && row->takesPostOps) {
                std::string out = n.outputs[0];
                auto act = fuseAfter(out);
                if (act) plan_.fused[i] = {act, out};
            } else if (gateOf(n)) {
                swishOf(i);
            } else if (n.op == "Erf") {
                geluAt(i);
            } else if (n.op == "BatchNormalization") {
                reluAfterNormalization(i);
            }
        }
    }

 private:
    std::size_t onlyConsumer(const std::string& name) const {
        return onednn::onlyConsumer(users_, name);
    }

    std::optional<Activation> activationOf(const Node& n) const {
        const OperatorRow* row = operatorRow(n.op);
        if (row == nullptr || row->activation == nullptr) return std::nullopt;
        return row->activation(n, g_);
    }

    // The gate g of x * g(x) and what the product is: sigmoid gives swish, and the hard sigmoid
    // max(0, min(1, x / 6 + 1 / 2)) hard swish (exporters before opset 14 spell it so).
    static std::optional<Activation> gateOf(const Node& n) {
        if (n.op == "Sigmoid") return Activation{dnnl::algorithm::eltwise_swish, 1.0f};
        if (n.op != "HardSigmoid") return std::nullopt;
        const float alpha = n.floatAttr("alpha", 0.2f), beta = n.floatAttr("beta", 0.5f);
        if (std::fabs(alpha - 1.0f / 6.0f) > 1e-6f || beta != 0.5f) return std::nullopt;
        return Activation{dnnl::algorithm::eltwise_hardswish};
    }

    // x * g(x) spelled as a gate node (Sigmoid, HardSigmoid) and a Mul node: the Mul, or none.
    std::optional<std::size_t> siluMul(const std::string& x, std::size_t sigmoid) const {
        const Node& s = g_.nodes[sigmoid];
        if (!gateOf(s)) return std::nullopt;
        const std::size_t mul = onlyConsumer(s.outputs[0]);
        if (mul == kGraphOutput) return std::nullopt;
        const Node& m = g_.nodes[mul];
        if (m.op != "Mul" || m.inputs.size() != 2) return std::nullopt;
        const bool pair = (m.inputs[0] == x && m.inputs[1] == s.outputs[0]) ||
                          (m.inputs[1] == x && m.inputs[0] == s.outputs[0]);
        if (!pair) return std::nullopt;
        return mul;
    }

    // A constant of one value within a relative 1e-6 of the given one (exporters write
    // sqrt(2) and its inverse rounded to float).
    bool scalarNear(const std::string& name, double value) const {
        const auto it = g_.constants.find(name);
        if (it == g_.constants.end() || it->second.size() != 1) return false;
        return std::fabs(it->second.at(0) - value) <= 1e-6 * std::fabs(value);
    }

    // Whether the node is op(a, b) or, for Mul and Add, op(b, a).
    static bool isOf(const Node& n, const char* op, const std::string& a, const std::string& b) {
        if (n.op != op || n.inputs.size() != 2) return false;
        return (n.inputs[0] == a && n.inputs[1] == b) || (n.inputs[0] == b && n.inputs[1] == a);
    }

    // The node's two inputs other than `known`, when it is a Mul or Add reading it.
    std::string otherInput(const Node& n, const std::string& known) const {
        if (n.inputs.size() != 2) return "";
        if (n.inputs[0] == known) return n.inputs[1];
        if (n.inputs[1] == known) return n.inputs[0];
        return "";
    }

    struct Gelu {
        std::vector<std::size_t> nodes;  // every node of the pattern
        std::size_t otherReader;         // the reader of x besides the first node
        std::string output;
    };

    // x * 0.5 * (1 + Erf(x / sqrt 2)) from its first node (x / sqrt 2, or x * (1 / sqrt 2)),
    // as exporters spell it: ((x * (1 + erf)) * 0.5) or ((x * 0.5) * (1 + erf)).
    std::optional<Gelu> geluFrom(const std::string& x, std::size_t first) const {
        const Node& d = g_.nodes[first];
        const bool scaled = (d.op == "Div" && d.inputs.size() == 2 && d.inputs[0] == x &&
                             scalarNear(d.inputs[1], std::sqrt(2.0))) ||
                            (d.op == "Mul" && scalarNear(otherInput(d, x), std::sqrt(0.5)));
        if (!scaled) return std::nullopt;
        const std::size_t erf = onlyConsumer(d.outputs[0]);
        if (erf == kGraphOutput || g_.nodes[erf].op != "Erf") return std::nullopt;
        const std::size_t add = onlyConsumer(g_.nodes[erf].outputs[0]);
        if (add == kGraphOutput || g_.nodes[add].op != "Add" ||
            !scalarNear(otherInput(g_.nodes[add], g_.nodes[erf].outputs[0]), 1.0)) {
            return std::nullopt;
        }
        const std::string& onePlus = g_.nodes[add].outputs[0];
        const std::size_t last = onlyConsumer(onePlus);
        if (last == kGraphOutput || g_.nodes[last].op != "Mul") return std::nullopt;
        const Node& m = g_.nodes[last];
        if (isOf(m, "Mul", x, onePlus)) {
            const std::size_t half = onlyConsumer(m.outputs[0]);
            if (half == kGraphOutput || g_.nodes[half].op != "Mul" ||
                !scalarNear(otherInput(g_.nodes[half], m.outputs[0]), 0.5)) {
                return std::nullopt;
            }
            return Gelu{{first, erf, add, last, half}, last, g_.nodes[half].outputs[0]};
        }
        const std::string h = otherInput(m, onePlus);
        const auto made = producer_.find(h);
        if (made == producer_.end() || onlyConsumer(h) != last) return std::nullopt;
        const Node& hn = g_.nodes[made->second];
        if (hn.op != "Mul" || !scalarNear(otherInput(hn, x), 0.5)) return std::nullopt;
        return Gelu{{first, made->second, erf, add, last}, made->second, m.outputs[0]};
    }

    // The activation that follows the value and can be fused into its producer: absorbs the
    // nodes it takes and renames the output to theirs.
    std::optional<Activation> fuseAfter(std::string& output) {
        const auto it = users_.find(output);
        if (it == users_.end()) return std::nullopt;
        const auto& users = it->second;
        if (users.size() == 2 && users[0] != kGraphOutput && users[1] != kGraphOutput) {
            for (int k = 0; k < 2; ++k) {
                const auto gelu = geluFrom(output, users[k]);
                if (gelu && gelu->otherReader == users[1 - k]) {
                    plan_.absorbed.insert(gelu->nodes.begin(), gelu->nodes.end());
                    output = gelu->output;
                    return Activation{dnnl::algorithm::eltwise_gelu_erf};
                }
                const auto mul = siluMul(output, users[k]);
                if (mul && *mul == users[1 - k]) {
                    plan_.absorbed.insert(users[k]);
                    plan_.absorbed.insert(*mul);
                    output = g_.nodes[*mul].outputs[0];
                    return gateOf(g_.nodes[users[k]]);
                }
            }
        }
        if (users.size() != 1 || users[0] == kGraphOutput) return std::nullopt;
        const Node& next = g_.nodes[users[0]];
        if (siluMul(output, users[0])) return std::nullopt;
        auto act = activationOf(next);
        if (!act) return std::nullopt;
        plan_.absorbed.insert(users[0]);
        output = next.outputs[0];
        return act;
    }

    // A batch normalisation left standing (DenseNet's, before each convolution, normalises the
    // concatenated features) applies a ReLU that is its only reader in the same pass; oneDNN's
    // normalisation takes no other activation.
    void reluAfterNormalization(std::size_t index) {
        const std::string& out = g_.nodes[index].outputs[0];
        const std::size_t next = onlyConsumer(out);
        if (next == kGraphOutput) return;
        const auto act = activationOf(g_.nodes[next]);
        if (!act || act->alg != dnnl::algorithm::eltwise_relu || act->alpha != 0.0f ||
            !act->then.empty()) {
            return;
        }
        plan_.absorbed.insert(next);
        plan_.fused[index] = {act, g_.nodes[next].outputs[0]};
    }

    // A gate whose only reader multiplies it by its input: x * g(x) in one pass.
    void swishOf(std::size_t index) {
        const Node& n = g_.nodes[index];
        const auto mul = siluMul(n.inputs[0], index);
        if (!mul || onlyConsumer(n.outputs[0]) != *mul) return;
        plan_.absorbed.insert(*mul);
        plan_.fused[index] = {gateOf(n), g_.nodes[*mul].outputs[0]};
    }

    // An Erf inside a GELU whose input no primitive took: the whole pattern one eltwise, lowered
    // at the Erf, reading x.
    void geluAt(std::size_t index) {
        const auto made = producer_.find(g_.nodes[index].inputs[0]);
        if (made == producer_.end() || plan_.absorbed.count(made->second)) return;
        const Node& d = g_.nodes[made->second];
        if (d.inputs.size() != 2) return;
        const std::string& x = g_.isConstant(d.inputs[0]) ? d.inputs[1] : d.inputs[0];
        const auto gelu = geluFrom(x, made->second);
        if (!gelu) return;
        for (std::size_t node : gelu->nodes) {
            if (node != index) plan_.absorbed.insert(node);
        }
        plan_.fused[index] = {Activation{dnnl::algorithm::eltwise_gelu_erf}, gelu->output, x};
    }

    const Graph& g_;
    Producers producer_;
    const Consumers users_;
    FusionPlan& plan_;
};

}  // namespace

FusionPlan fuseActivations(const Graph& g) {
    FusionPlan plan;
    Fuser(g, plan).run();
    return plan;
}

}  // namespace framescout::platform::onednn
