// Structure-aware mutation for the model loader fuzzer: the input is parsed as an ONNX model,
// one field, node or tensor is changed, and the model is serialised again. Random bytes almost
// never get past the protobuf parse and the loader's checks; these mutations reach the
// compiler's folding, shape inference and lowering with graphs that are nearly right.
// Inputs that do not parse (and one mutation in sixteen) go to libFuzzer's own byte mutator.

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include <onnx/onnx_pb.h>

// Provided by libFuzzer. It mutates size bytes in place, may grow them up to maxSize, and returns
// the new length, so the buffer must really have maxSize bytes.
extern "C" std::size_t LLVMFuzzerMutate(std::uint8_t* data, std::size_t size, std::size_t maxSize);

namespace {

using Random = std::minstd_rand;

// An index in [0, n). For n == 0 it returns 0 to avoid a division by zero, and that 0 is not a
// valid index, so callers check that a list has elements first.
std::size_t pick(Random& rng, std::size_t n) {
    return n == 0 ? 0 : rng() % n;
}

// Values where size arithmetic breaks: zero, signs, powers of two at the type limits.
std::int64_t interestingInt(Random& rng) {
    static const std::int64_t values[] = {0,
                                          1,
                                          -1,
                                          2,
                                          3,
                                          4,
                                          7,
                                          8,
                                          16,
                                          64,
                                          255,
                                          -2,
                                          1 << 16,
                                          1 << 20,
                                          1 << 30,
                                          1LL << 31,
                                          1LL << 40,
                                          std::numeric_limits<std::int64_t>::max(),
                                          std::numeric_limits<std::int64_t>::min()};
    // One draw in four is a small number from -2 to 6. The cast comes before the subtraction
    // because rng() is unsigned, where 0 - 2 would wrap.
    if (rng() % 4 == 0) return static_cast<std::int64_t>(rng() % 9) - 2;
    return values[pick(rng, std::size(values))];
}

// Values at the edges of float arithmetic: both zeros, infinity, NaN, and magnitudes whose squares
// leave the range (1e-30 squared becomes 0, 1e30 squared becomes infinity).
float interestingFloat(Random& rng) {
    static const float values[] = {0.0f,
                                   -0.0f,
                                   1.0f,
                                   -1.0f,
                                   0.5f,
                                   2.0f,
                                   1e-30f,
                                   1e30f,
                                   std::numeric_limits<float>::infinity(),
                                   std::numeric_limits<float>::quiet_NaN()};
    return values[pick(rng, std::size(values))];
}

// The operators the runtimes read and a few they do not: a node turned into another operator
// keeps its inputs and attributes, which is where arity and attribute rules are tested.
const char* const kOperators[] = {"Conv",
                                  "Relu",
                                  "Add",
                                  "Mul",
                                  "Sub",
                                  "Div",
                                  "Concat",
                                  "Reshape",
                                  "Transpose",
                                  "Slice",
                                  "Gather",
                                  "Flatten",
                                  "Gemm",
                                  "MatMul",
                                  "Sigmoid",
                                  "Softmax",
                                  "MaxPool",
                                  "AveragePool",
                                  "GlobalAveragePool",
                                  "Resize",
                                  "Upsample",
                                  "Split",
                                  "Squeeze",
                                  "Unsqueeze",
                                  "Identity",
                                  "Cast",
                                  "Clip",
                                  "ConstantOfShape",
                                  "Shape",
                                  "BatchNormalization",
                                  "LeakyRelu",
                                  "HardSwish",
                                  "Pad",
                                  "Abs",
                                  "ReduceMean",
                                  "Constant",
                                  "Erf",
                                  "Expand",
                                  "Tile",
                                  "Where"};

// Names for an attribute added to a node that has none. The value's type is drawn separately, so
// axis may well arrive as a float or a string.
const char* const kAttributes[] = {
    "axis",         "axes",     "group",   "pads",   "strides",  "dilations",
    "kernel_shape", "perm",     "split",   "transB", "transA",   "to",
    "alpha",        "beta",     "epsilon", "mode",   "auto_pad", "allowzero",
    "ceil_mode",    "keepdims", "scales",  "value"};

// Every tensor name the graph holds: inputs, initialisers, node outputs.
std::vector<std::string> tensorNames(const onnx::GraphProto& g) {
    std::vector<std::string> names;
    for (const auto& v : g.input()) names.push_back(v.name());
    for (const auto& t : g.initializer()) names.push_back(t.name());
    for (const auto& n : g.node()) names.insert(names.end(), n.output().begin(), n.output().end());
    // In ONNX an empty input name marks an omitted optional input. It also keeps the list
    // non-empty, so names[pick(...)] is valid even for an empty graph.
    names.push_back("");
    return names;
}

// Changes the value but not the name. Setting the type along with the value turns the attribute
// into that kind, while values stored earlier for other kinds stay in the message.
void mutateAttribute(onnx::AttributeProto& a, Random& rng) {
    switch (rng() % 6) {
        case 0:
            a.set_i(interestingInt(rng));
            a.set_type(onnx::AttributeProto::INT);
            break;
        case 1:
            a.set_f(interestingFloat(rng));
            a.set_type(onnx::AttributeProto::FLOAT);
            break;
        case 2:
            if (a.ints_size() > 0) {
                a.set_ints(static_cast<int>(pick(rng, a.ints_size())), interestingInt(rng));
            } else {
                a.add_ints(interestingInt(rng));
            }
            a.set_type(onnx::AttributeProto::INTS);
            break;
        case 3:
            // Changes the length of the integer list, for example pads with one entry too few. The
            // type is left alone here, and an empty list can only grow.
            if (a.ints_size() > 0 && rng() % 2 == 0) {
                a.mutable_ints()->RemoveLast();
            } else {
                a.add_ints(interestingInt(rng));
            }
            break;
        case 4:
            if (a.floats_size() > 0) {
                a.set_floats(static_cast<int>(pick(rng, a.floats_size())), interestingFloat(rng));
            } else {
                a.add_floats(interestingFloat(rng));
            }
            a.set_type(onnx::AttributeProto::FLOATS);
            break;
        default:
            // The attribute's name is not looked at, so a padding mode can land on a numeric
            // attribute such as group.
            a.set_s(rng() % 2 ? "SAME_UPPER" : "nearest");
            a.set_type(onnx::AttributeProto::STRING);
            break;
    }
}

void mutateNode(onnx::GraphProto& g, Random& rng) {
    if (g.node_size() == 0) return;
    const int index = static_cast<int>(pick(rng, g.node_size()));
    onnx::NodeProto& n = *g.mutable_node(index);
    // Copies of the names, taken before the change, so editing the node cannot alter the string
    // being assigned.
    const std::vector<std::string> names = tensorNames(g);
    switch (rng() % 9) {
        case 0:
            n.set_op_type(kOperators[pick(rng, std::size(kOperators))]);
            break;
        case 1:
            if (n.input_size() > 0) {
                // The new source can be any tensor, including this node's own output or that of a
                // later node, which makes a cycle or a use before definition.
                n.set_input(static_cast<int>(pick(rng, n.input_size())),
                            names[pick(rng, names.size())]);
            }
            break;
        case 2:
            if (n.input_size() > 0) n.mutable_input()->RemoveLast();
            break;
        case 3:
            n.add_input(names[pick(rng, names.size())]);
            break;
        case 4:
            // Takes over another tensor's name, which then has two definitions, while readers of
            // the old name may be left without a producer.
            if (n.output_size() > 0) n.set_output(0, names[pick(rng, names.size())]);
            break;
        case 5:
            if (n.attribute_size() > 0) {
                mutateAttribute(
                    *n.mutable_attribute(static_cast<int>(pick(rng, n.attribute_size()))), rng);
            } else {
                onnx::AttributeProto* a = n.add_attribute();
                a->set_name(kAttributes[pick(rng, std::size(kAttributes))]);
                mutateAttribute(*a, rng);
            }
            break;
        case 6:
            if (n.attribute_size() > 0) n.mutable_attribute()->RemoveLast();
            break;
        // The reference n survives add_node, because a repeated message field holds pointers and
        // growing it does not move the messages.
        case 7:  // duplicated right after itself: a second definition of its outputs
            *g.add_node() = n;
            // The copy is appended and then swapped into place; the node that stood there goes to
            // the end. With A B C D and index 1, the result is A B B D C.
            g.mutable_node()->SwapElements(index + 1, g.node_size() - 1);
            break;
        default:  // removed, or moved before another: a use before its definition
            if (rng() % 2 == 0) {
                // Swapping with the last node first makes the removal cheap but also reorders the
                // graph: removing B from A B C D leaves A D C.
                g.mutable_node()->SwapElements(index, g.node_size() - 1);
                g.mutable_node()->RemoveLast();
            } else {
                g.mutable_node()->SwapElements(index, static_cast<int>(pick(rng, g.node_size())));
            }
            break;
    }
}

// The number of elements the dims describe, or -1 when a dim is negative or the count passes
// 65536. Checking both the dim and the running product keeps each multiplication within 2^32, so
// it cannot overflow. Dims 256 x 256 give 65536, 256 x 257 give -1, and no dims at all give 1, a
// scalar.
std::int64_t storedCount(const onnx::TensorProto& t) {
    std::int64_t count = 1;
    for (std::int64_t d : t.dims()) {
        if (d < 0 || d > (1 << 16)) return -1;
        count *= d;
        if (count > (1 << 16)) return -1;
    }
    return count;
}

// The stored values made to fit the dims again, so that a changed shape gets past the checks
// and into the compiler.
void refit(onnx::TensorProto& t) {
    const std::int64_t count = storedCount(t);
    // Dims that are negative or too large keep their old data, so the mismatch stays and no huge
    // buffer is allocated.
    if (count < 0) return;
    if (t.has_raw_data()) {
        // Raw data is sized in bytes: dims 2 x 3 need 48 bytes for INT64 and 24 otherwise.
        const std::size_t size = t.data_type() == onnx::TensorProto::INT64 ? 8 : 4;
        t.mutable_raw_data()->resize(static_cast<std::size_t>(count) * size, '\0');
    } else if (t.data_type() == onnx::TensorProto::INT64) {
        // Only elements past the old end get the filler value; a smaller count cuts the list.
        t.mutable_int64_data()->Resize(static_cast<int>(count), 1);
    } else {
        t.mutable_float_data()->Resize(static_cast<int>(count), 0.5f);
    }
}

// Changes one property of a stored tensor, then in half of the calls refits the data to it.
// Without the refit, dims and data can disagree, which exercises the loader's checks; with it, the
// new shape can get further.
void mutateTensor(onnx::TensorProto& t, Random& rng, std::size_t maxSize) {
    switch (rng() % 7) {
        case 0:
            if (t.dims_size() > 0) {
                t.set_dims(static_cast<int>(pick(rng, t.dims_size())), interestingInt(rng));
            }
            break;
        case 1:
            if (t.dims_size() > 0 && rng() % 2 == 0) {
                t.mutable_dims()->RemoveLast();
            } else {
                t.add_dims(interestingInt(rng));
            }
            break;
        case 2:
            // Only the label changes, the stored values are not converted: 24 raw bytes that were
            // six floats now count as three INT64 values.
            t.set_data_type(rng() % 2 ? onnx::TensorProto::INT64 : onnx::TensorProto::FLOAT);
            break;
        case 3:
            if (t.int64_data_size() > 0) {
                t.set_int64_data(static_cast<int>(pick(rng, t.int64_data_size())),
                                 interestingInt(rng));
            } else if (t.float_data_size() > 0) {
                t.set_float_data(static_cast<int>(pick(rng, t.float_data_size())),
                                 interestingFloat(rng));
            }
            break;
        case 4:
            if (t.has_raw_data() && !t.raw_data().empty()) {
                std::string& raw = *t.mutable_raw_data();
                const std::size_t used = raw.size();
                // Room to grow to about double, limited by maxSize but never below the current
                // size, so no bytes are lost before the mutation. With 10 bytes used and a large
                // maxSize, room is 36; with 100 used and maxSize 50, it stays 100.
                const std::size_t room = std::max(used, std::min(maxSize, used * 2 + 16));
                raw.resize(room);
                // The string is already extended to room, since the mutator writes past used in
                // place; this second resize cuts it to the length returned.
                raw.resize(LLVMFuzzerMutate(reinterpret_cast<std::uint8_t*>(&raw[0]), used, room));
            }
            break;
        case 5:
            if (t.has_raw_data() && t.raw_data().size() >= 8) {
                const std::int64_t v = interestingInt(rng);
                // Picks a whole 8-byte slot: 20 bytes hold two, so the offset is 0 or 8 and the
                // copy cannot run past the end. In an INT64 tensor this replaces one element, in a
                // float tensor two neighbours.
                const std::size_t at = pick(rng, t.raw_data().size() / 8) * 8;
                std::memcpy(&(*t.mutable_raw_data())[at], &v, sizeof v);
            }
            break;
        default:
            // Declares that the data lives outside the model, while any values stored inline
            // remain.
            t.set_data_location(onnx::TensorProto::EXTERNAL);
            break;
    }
    if (rng() % 2 == 0) refit(t);
}

void mutateShape(onnx::ValueInfoProto& v, Random& rng) {
    // The mutable accessors create whatever is missing on the way, so an input without a type or
    // shape gains a tensor type here.
    auto* shape = v.mutable_type()->mutable_tensor_type()->mutable_shape();
    if (shape->dim_size() == 0 || rng() % 4 == 0) {
        // An input without dims always gets one, of 1 to 32; otherwise the rank grows in one call
        // out of four.
        shape->add_dim()->set_dim_value(1 + rng() % 32);
        return;
    }
    // Two times in three the size is an ordinary 1 to 64, so many models still compile. Setting a
    // value also replaces a symbolic dim, as the two share a oneof.
    shape->mutable_dim(static_cast<int>(pick(rng, shape->dim_size())))
        ->set_dim_value(rng() % 3 == 0 ? interestingInt(rng) : 1 + rng() % 64);
}

// Makes one change, weighted by the case labels: of eight draws, three go to nodes, two to
// initialisers, and one each to the opset, an input's shape and the output's name. A draw whose
// target list is empty changes nothing.
void mutateModel(onnx::ModelProto& model, Random& rng, std::size_t maxSize) {
    onnx::GraphProto& g = *model.mutable_graph();
    switch (rng() % 8) {
        case 0:
            if (model.opset_import_size() > 0) {
                // Opset versions 7 to 16, as operator rules differ between versions.
                model.mutable_opset_import(0)->set_version(7 + rng() % 10);
            }
            break;
        case 1:
        case 2:
        case 3:
            mutateNode(g, rng);
            break;
        case 4:
        case 5:
            if (g.initializer_size() > 0) {
                mutateTensor(
                    *g.mutable_initializer(static_cast<int>(pick(rng, g.initializer_size()))), rng,
                    maxSize);
            }
            break;
        case 6:
            if (g.input_size() > 0) {
                mutateShape(*g.mutable_input(static_cast<int>(pick(rng, g.input_size()))), rng);
            }
            break;
        default: {
            const std::vector<std::string> names = tensorNames(g);
            // Points the first output at another tensor, so part of the graph may no longer lead
            // to it.
            if (g.output_size() > 0) g.mutable_output(0)->set_name(names[pick(rng, names.size())]);
            break;
        }
    }
}

}  // namespace

// Called by libFuzzer in place of its default mutator. The result is written back into data and
// its length, at most maxSize, is returned. The choices made here come from seed alone.
extern "C" std::size_t LLVMFuzzerCustomMutator(std::uint8_t* data, std::size_t size,
                                               std::size_t maxSize, unsigned int seed) {
    Random rng(seed);
    onnx::ModelProto model;
    // The order matters: the size is checked before the cast because ParseFromArray takes an int,
    // and has_graph is asked only of a parsed model.
    if (rng() % 16 == 0 || size > static_cast<std::size_t>(INT32_MAX) ||
        !model.ParseFromArray(data, static_cast<int>(size)) || !model.has_graph()) {
        return LLVMFuzzerMutate(data, size, maxSize);
    }
    // One to three changes build on each other, so a later round can alter a node or tensor that
    // an earlier one touched.
    const int rounds = 1 + static_cast<int>(rng() % 3);
    for (int i = 0; i < rounds; ++i) mutateModel(model, rng, maxSize);
    std::string out;
    if (!model.SerializeToString(&out) || out.size() > maxSize) {
        // data has not been written yet, so the byte mutator still starts from the original input
        // when the changed model does not fit.
        return LLVMFuzzerMutate(data, size, maxSize);
    }
    std::memcpy(data, out.data(), out.size());
    return out.size();
}
