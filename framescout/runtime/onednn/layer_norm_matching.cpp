#include "runtime/onednn/layer_norm_matching.h"

#include <map>
#include <optional>
#include <set>

namespace framescout::platform::onednn {
namespace {

constexpr std::size_t kNone = SIZE_MAX;

// Who makes and who reads each value, with graph outputs as readers no node is.
class Uses {
 public:
    explicit Uses(const Graph& g) : g_(g) {
        for (std::size_t i = 0; i < g.nodes.size(); ++i) {
            for (const std::string& out : g.nodes[i].outputs) producer_[out] = i;
            for (const std::string& in : g.nodes[i].inputs) readers_[in].push_back(i);
        }
        outputs_.insert(g.outputNames.begin(), g.outputNames.end());
    }

    // The one node reading the value, when it is read by one node only and is no output.
    std::size_t onlyReader(const std::string& value) const {
        const auto it = readers_.find(value);
        if (outputs_.count(value) || it == readers_.end() || it->second.size() != 1) return kNone;
        return it->second[0];
    }

    const std::vector<std::size_t>& readers(const std::string& value) const {
        static const std::vector<std::size_t> none;
        const auto it = readers_.find(value);
        return it == readers_.end() ? none : it->second;
    }

    bool isOutput(const std::string& value) const { return outputs_.count(value) != 0; }

    // A one-element float constant: an initialiser or a Constant node's value.
    std::optional<float> scalar(const std::string& name) const {
        const Tensor* t = nullptr;
        const auto c = g_.constants.find(name);
        if (c != g_.constants.end()) t = &c->second;
        const auto p = producer_.find(name);
        if (t == nullptr && p != producer_.end() && g_.nodes[p->second].op == "Constant") {
            const auto v = g_.nodes[p->second].attributes.find("value");
            if (v != g_.nodes[p->second].attributes.end() && v->second.tensors.size() == 1) {
                t = &v->second.tensors[0];
            }
        }
        if (t == nullptr || t->integral || t->floats.size() != 1) return std::nullopt;
        return t->floats[0];
    }

 private:
    const Graph& g_;
    std::map<std::string, std::size_t> producer_;
    std::map<std::string, std::vector<std::size_t>> readers_;
    std::set<std::string> outputs_;
};

// The nodes of one occurrence, and what the fused node takes.
struct Match {
    std::vector<std::size_t> nodes;
    std::string input, scale, bias, output;
    float epsilon = 0;
};

bool isOp(const Graph& g, std::size_t i, const char* op) {
    return i != kNone && g.nodes[i].op == op && g.nodes[i].outputs.size() == 1 &&
           !g.nodes[i].outputs[0].empty();
}

// A ReduceMean over the last axis that keeps it.
bool meanOverLastAxis(const Graph& g, std::size_t i) {
    if (!isOp(g, i, "ReduceMean") || g.nodes[i].inputs.size() != 1) return false;
    const Node& n = g.nodes[i];
    return n.intAttr("keepdims", 1) == 1 && n.has("axes") && n.intsAttr("axes") == Dims{-1};
}

// The operand of a two-input node other than `known`, or "" when neither is it.
std::string otherOperand(const Node& n, const std::string& known) {
    if (n.inputs.size() != 2) return "";
    if (n.inputs[0] == known) return n.inputs[1];
    if (n.inputs[1] == known) return n.inputs[0];
    return "";
}

// A scale or bias the fused node can take: an initialiser of one value or one axis of values
// (leading ones aside), which the element-wise node broadcast over the last axis only.
bool perFeature(const Graph& g, const std::string& name) {
    const auto it = g.constants.find(name);
    if (it == g.constants.end() || it->second.integral) return false;
    std::size_t above = 0;
    for (const std::int64_t d : it->second.dims) above += d != 1 ? 1 : 0;
    const Dims& d = it->second.dims;
    return above == 0 || (above == 1 && d.back() != 1);
}

// Follows the chain from the first ReduceMean; false at the first step that differs.
bool matchCore(const Graph& g, const Uses& u, std::size_t mean, Match& m) {
    m.input = g.nodes[mean].inputs[0];
    const std::size_t sub = u.onlyReader(g.nodes[mean].outputs[0]);
    if (!isOp(g, sub, "Sub") || g.nodes[sub].inputs.size() != 2 ||
        g.nodes[sub].inputs[0] != m.input || g.nodes[sub].inputs[1] != g.nodes[mean].outputs[0]) {
        return false;
    }
    const std::string& d = g.nodes[sub].outputs[0];
    const auto& readers = u.readers(d);
    if (u.isOutput(d) || readers.size() != 2) return false;
    const bool powFirst = g.nodes[readers[0]].op == "Pow";
    const std::size_t pow = powFirst ? readers[0] : readers[1];
    const std::size_t div = powFirst ? readers[1] : readers[0];
    if (!isOp(g, pow, "Pow") || g.nodes[pow].inputs.size() != 2 || g.nodes[pow].inputs[0] != d ||
        u.scalar(g.nodes[pow].inputs[1]) != 2.0f) {
        return false;
    }
    const std::size_t var = u.onlyReader(g.nodes[pow].outputs[0]);
    if (!meanOverLastAxis(g, var)) return false;
    const std::size_t add = u.onlyReader(g.nodes[var].outputs[0]);
    if (!isOp(g, add, "Add")) return false;
    const auto eps = u.scalar(otherOperand(g.nodes[add], g.nodes[var].outputs[0]));
    if (!eps || !(*eps >= 0)) return false;
    m.epsilon = *eps;
    const std::size_t sqrt = u.onlyReader(g.nodes[add].outputs[0]);
    if (!isOp(g, sqrt, "Sqrt") || u.onlyReader(g.nodes[sqrt].outputs[0]) != div) return false;
    if (!isOp(g, div, "Div") || g.nodes[div].inputs.size() != 2 || g.nodes[div].inputs[0] != d ||
        g.nodes[div].inputs[1] != g.nodes[sqrt].outputs[0]) {
        return false;
    }
    m.nodes = {mean, sub, pow, var, add, sqrt, div};
    m.output = g.nodes[div].outputs[0];
    return true;
}

// Takes in the Mul by a scale, then the Add of a bias, that follow when they are per feature
// (either may be missing).
bool takeNext(const Graph& g, const Uses& u, const char* op, Match& m, std::string& operand) {
    const std::size_t next = u.onlyReader(m.output);
    if (!isOp(g, next, op)) return false;
    const std::string other = otherOperand(g.nodes[next], m.output);
    if (other.empty() || other == m.output || !perFeature(g, other)) return false;
    operand = other;
    m.nodes.push_back(next);
    m.output = g.nodes[next].outputs[0];
    return true;
}

void matchAffine(const Graph& g, const Uses& u, Match& m) {
    takeNext(g, u, "Mul", m, m.scale);
    takeNext(g, u, "Add", m, m.bias);
}

std::string freshName(const Graph& g, const std::string& base) {
    std::string name = base;
    while (g.constants.count(name)) name += "_";
    return name;
}

Node fusedNode(Graph& g, const Match& m) {
    Node n;
    n.name = g.nodes[m.nodes.back()].name;
    n.position = g.nodes[m.nodes.back()].position;
    n.op = "LayerNormalization";
    std::string scale = m.scale;
    if (scale.empty()) {
        scale = freshName(g, m.output + "_unit_scale");
        g.constants[scale] = Tensor{{1}, false, {1.0f}, {}};
    }
    n.inputs = {m.input, scale};
    if (!m.bias.empty()) n.inputs.push_back(m.bias);
    n.outputs = {m.output};
    n.attributes["axis"].type = AttributeType::Int;
    n.attributes["axis"].i = -1;
    n.attributes["epsilon"].type = AttributeType::Float;
    n.attributes["epsilon"].f = m.epsilon;
    return n;
}

}  // namespace

int fuseDecomposedLayerNorms(Graph& g) {
    std::vector<Match> matches;
    std::set<std::size_t> taken;
    {
        const Uses uses(g);
        for (std::size_t i = 0; i < g.nodes.size(); ++i) {
            Match m;
            if (taken.count(i) || !meanOverLastAxis(g, i) || !matchCore(g, uses, i, m)) continue;
            matchAffine(g, uses, m);
            taken.insert(m.nodes.begin(), m.nodes.end());
            matches.push_back(m);
        }
    }
    if (matches.empty()) return 0;
    // The fused node takes the place of the last node of its occurrence: it reads only the
    // input (defined before the first) and constants.
    std::map<std::size_t, Node> replacing;
    for (const Match& m : matches) replacing[m.nodes.back()] = fusedNode(g, m);
    std::vector<Node> kept;
    for (std::size_t i = 0; i < g.nodes.size(); ++i) {
        const auto it = replacing.find(i);
        if (it != replacing.end()) {
            kept.push_back(std::move(it->second));
        } else if (!taken.count(i)) {
            kept.push_back(std::move(g.nodes[i]));
        }
    }
    g.nodes = std::move(kept);
    return static_cast<int>(matches.size());
}

}  // namespace framescout::platform::onednn
