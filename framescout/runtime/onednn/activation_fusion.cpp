// Activations fused into the primitive before them.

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

namespace {

class Fuser {
 public:
    Fuser(const Graph& g, FusionPlan& plan) : g_(g), users_(consumersOf(g)), plan_(plan) {}

    void run() {
        for (std::size_t i = 0; i < g_.nodes.size(); ++i) {
            if (plan_.absorbed.count(i)) continue;
            const Node& n = g_.nodes[i];
            const OperatorRow* row = operatorRow(n.op);
            if (row != nullptr && row->takesPostOps) {
                std::string out = n.outputs[0];
                auto act = fuseAfter(out);
                if (act) plan_.fused[i] = {act, out};
            } else if (n.op == "Sigmoid") {
                swishOf(i);
            }
        }
    }

 private:
    std::size_t onlyConsumer(const std::string& name) const {
        const auto it = users_.find(name);
        if (it == users_.end() || it->second.size() != 1) return kGraphOutput;
        return it->second[0];
    }

    std::optional<Activation> activationOf(const Node& n) const {
        const OperatorRow* row = operatorRow(n.op);
        if (row == nullptr || row->activation == nullptr) return std::nullopt;
        return row->activation(n, g_);
    }

    // x * sigmoid(x) spelled as a Sigmoid node and a Mul node: the Mul, or none.
    std::optional<std::size_t> siluMul(const std::string& x, std::size_t sigmoid) const {
        const Node& s = g_.nodes[sigmoid];
        if (s.op != "Sigmoid") return std::nullopt;
        const std::size_t mul = onlyConsumer(s.outputs[0]);
        if (mul == kGraphOutput) return std::nullopt;
        const Node& m = g_.nodes[mul];
        if (m.op != "Mul" || m.inputs.size() != 2) return std::nullopt;
        const bool pair = (m.inputs[0] == x && m.inputs[1] == s.outputs[0]) ||
                          (m.inputs[1] == x && m.inputs[0] == s.outputs[0]);
        if (!pair) return std::nullopt;
        return mul;
    }

    // The activation that follows the value and can be fused into its producer: absorbs the
    // nodes it takes and renames the output to theirs.
    std::optional<Activation> fuseAfter(std::string& output) {
        const auto it = users_.find(output);
        if (it == users_.end()) return std::nullopt;
        const auto& users = it->second;
        if (users.size() == 2 && users[0] != kGraphOutput && users[1] != kGraphOutput) {
            for (int k = 0; k < 2; ++k) {
                const auto mul = siluMul(output, users[k]);
                if (mul && *mul == users[1 - k]) {
                    plan_.absorbed.insert(users[k]);
                    plan_.absorbed.insert(*mul);
                    output = g_.nodes[*mul].outputs[0];
                    return Activation{dnnl::algorithm::eltwise_swish, 1.0f};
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

    // A Sigmoid whose only reader multiplies it by its input: x * sigmoid(x) in one pass.
    void swishOf(std::size_t index) {
        const Node& n = g_.nodes[index];
        const auto mul = siluMul(n.inputs[0], index);
        if (!mul || onlyConsumer(n.outputs[0]) != *mul) return;
        plan_.absorbed.insert(*mul);
        plan_.fused[index] = {Activation{dnnl::algorithm::eltwise_swish, 1.0f},
                              g_.nodes[*mul].outputs[0]};
    }

    const Graph& g_;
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
