// Activations moved in front of the reshapes and transposes between them and their producer,
// so that the producer's primitive applies them as a post-op.

#include <algorithm>
#include <optional>

#include "runtime/onednn/fusion.h"

namespace framescout::platform::onednn {
namespace {

// Operators that move every element to one place and keep them all: an activation of one
// element at a time gives the same values before them as after.
bool movesEveryElement(const std::string& op) {
    return op == "Reshape" || op == "Transpose" || op == "Flatten" || op == "Squeeze" ||
           op == "Unsqueeze";
}

bool isActivation(const Graph& g, const Node& n) {
    const OperatorRow* row = operatorRow(n.op);
    return row != nullptr && row->activation != nullptr && row->activation(n, g).has_value();
}

std::string unusedName(const Graph& g, const std::string& base) {
    std::string name = base + "/before_layout";
    while (g.shapes.count(name) != 0 || g.isConstant(name)) name += "_";
    return name;
}

class Hoister {
 public:
    explicit Hoister(Graph& g) : g_(g), users_(consumersOf(g)), producer_(producersOf(g)) {}

    // The layout nodes from the producer's output to the activation, first to last, when the
    // activation at index is the only reader at the end of such a chain from a producer that
    // takes post-ops; empty otherwise.
    std::vector<std::size_t> chainTo(std::size_t index) const {
        std::vector<std::size_t> chain;
        std::string value = g_.nodes[index].inputs[0];
        std::size_t reader = index;
        for (;;) {
            const auto made = producer_.find(value);
            if (made == producer_.end() || onlyConsumer(users_, value) != reader) return {};
            const Node& p = g_.nodes[made->second];
            if (!movesEveryElement(p.op)) {
                const OperatorRow* row = operatorRow(p.op);
                if (row == nullptr || !row->takesPostOps || chain.empty()) return {};
                std::reverse(chain.begin(), chain.end());
                return chain;
            }
            chain.push_back(made->second);
            reader = made->second;
            value = p.inputs[0];
        }
    }

    // act(move(x)) rewritten as move(act(x)): the activation reads the producer's output under
    // a new name of its shape, the first move reads that, and the last move writes the name
    // the activation wrote, so every later reader is untouched.
    void hoist(std::size_t act, const std::vector<std::size_t>& chain) {
        Node& a = g_.nodes[act];
        Node& first = g_.nodes[chain.front()];
        Node& last = g_.nodes[chain.back()];
        const std::string source = first.inputs[0];
        const std::string activated = unusedName(g_, a.outputs[0]);
        const std::string result = a.outputs[0];
        g_.shapes[activated] = g_.shapes.at(source);
        g_.shapes.erase(last.outputs[0]);
        a.inputs[0] = source;
        a.outputs[0] = activated;
        first.inputs[0] = activated;
        last.outputs[0] = result;
        // The activation now runs before the first move.
        Node moved = std::move(a);
        g_.nodes.erase(g_.nodes.begin() + static_cast<std::ptrdiff_t>(act));
        g_.nodes.insert(g_.nodes.begin() + static_cast<std::ptrdiff_t>(chain.front()),
                        std::move(moved));
    }

 private:
    Graph& g_;
    const Consumers users_;
    Producers producer_;
};

}  // namespace

int hoistActivations(Graph& graph) {
    int hoisted = 0;
    // Made again after each rewrite, which changes readers and node indices.
    std::optional<Hoister> hoister;
    for (std::size_t i = 0; i < graph.nodes.size(); ++i) {
        if (!isActivation(graph, graph.nodes[i])) continue;
        if (!hoister) hoister.emplace(graph);
        const std::vector<std::size_t> chain = hoister->chainTo(i);
        if (chain.empty()) continue;
        hoister->hoist(i, chain);
        hoister.reset();
        ++hoisted;
    }
    return hoisted;
}

}  // namespace framescout::platform::onednn
