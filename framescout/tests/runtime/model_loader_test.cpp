// The model loader against hand-made hostile model files: every one is refused with a reason
// or left to the other runtime, on every runtime choice, and none ends the process.

#include <dirent.h>
#include <sys/stat.h>

#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <onnx/onnx_pb.h>

#include "pipeline/test_support.h"
#include "runtime/model_backends.h"
#include "runtime/model_checks.h"

using framescout::platform::checkModel;
using framescout::platform::loadModelBytes;
using framescout::platform::Model;
using framescout::platform::ModelConfiguration;
using framescout::platform::RuntimeChoice;

namespace {

// The number of values is not compared with dims, so a case can pass three values for a [2, 2]
// tensor. With raw set, the floats are copied in the host's byte order, 4 bytes each; otherwise
// they go into the typed float_data list. W takes the first way and B the second, so the table
// below can spoil both kinds of storage.
onnx::TensorProto floatTensor(const std::string& name, const std::vector<std::int64_t>& dims,
                              const std::vector<float>& values, bool raw) {
    onnx::TensorProto t;
    t.set_name(name);
    t.set_data_type(onnx::TensorProto::FLOAT);
    for (std::int64_t d : dims) t.add_dims(d);
    if (raw) {
        t.set_raw_data(std::string(reinterpret_cast<const char*>(values.data()),
                                   values.size() * sizeof(float)));
    } else {
        for (float v : values) t.add_float_data(v);
    }
    return t;
}

// The tensor has one axis, as long as the value list: {-1} becomes a tensor of dims [1] holding
// -1, which ConstantOfShape reads as a shape of one axis.
onnx::TensorProto int64Tensor(const std::string& name, const std::vector<std::int64_t>& values) {
    onnx::TensorProto t;
    t.set_name(name);
    t.set_data_type(onnx::TensorProto::INT64);
    t.add_dims(static_cast<std::int64_t>(values.size()));
    for (std::int64_t v : values) t.add_int64_data(v);
    return t;
}

// The list is the graph's inputs or its outputs. Dims are appended in order as fixed numbers, and
// since the shape is only touched inside the loop, empty dims would leave it unset.
void addValue(google::protobuf::RepeatedPtrField<onnx::ValueInfoProto>* list,
              const std::string& name, const std::vector<std::int64_t>& dims) {
    onnx::ValueInfoProto* info = list->Add();
    info->set_name(name);
    auto* tensor = info->mutable_type()->mutable_tensor_type();
    tensor->set_elem_type(onnx::TensorProto::FLOAT);
    for (std::int64_t d : dims) tensor->mutable_shape()->add_dim()->set_dim_value(d);
}

// The node goes to the end of the graph. Call order therefore matters, because the checks refuse a
// node that reads a name not defined before it. The graph owns the returned node, which has no
// name until the caller sets one; the expected messages for unnamed nodes show the operator
// instead, as in node "Gemm".
onnx::NodeProto* addNode(onnx::GraphProto& g, const std::string& op,
                         const std::vector<std::string>& inputs, const std::string& output) {
    onnx::NodeProto* n = g.add_node();
    n->set_op_type(op);
    for (const auto& i : inputs) n->add_input(i);
    n->add_output(output);
    return n;
}

// The declared shape of a graph input or output, for cases that change it.
onnx::TensorShapeProto* declaredShape(onnx::ValueInfoProto* value) {
    return value->mutable_type()->mutable_tensor_type()->mutable_shape();
}

// A classifier both runtimes load: the channel means of an 8 x 8 image through a 3 -> 4 Gemm.
// W is stored as raw bytes, B as typed values.
onnx::ModelProto classifier() {
    onnx::ModelProto m;
    m.set_ir_version(7);
    m.add_opset_import()->set_version(11);
    onnx::GraphProto& g = *m.mutable_graph();
    g.set_name("classifier");
    addValue(g.mutable_input(), "image", {1, 3, 8, 8});
    addValue(g.mutable_output(), "out", {1, 4});
    *g.add_initializer() = floatTensor("W", {4, 3}, {1, 0, 0, 0, 1, 0, 0, 0, 1, 1, 1, 1}, true);
    *g.add_initializer() = floatTensor("B", {4}, {0.5f, -0.5f, 1, 2}, false);
    // The shapes run [1, 3, 8, 8] to [1, 3, 1, 1] here, then [1, 3] after Flatten and [1, 4] after
    // Gemm. The first three outputs are the channel means plus 0.5, -0.5 and 1; the fourth is the
    // sum of the means plus 2.
    addNode(g, "GlobalAveragePool", {"image"}, "pooled");
    addNode(g, "Flatten", {"pooled"}, "flat");
    onnx::NodeProto* gemm = addNode(g, "Gemm", {"flat", "W", "B"}, "out");
    // W is stored as [4, 3], one row for each output. Gemm multiplies [1, 3] by its second input,
    // so W must be transposed to [3, 4]; without this attribute the inner dimensions, 3 and 4,
    // would not agree.
    onnx::AttributeProto* transB = gemm->add_attribute();
    transB->set_name("transB");
    transB->set_type(onnx::AttributeProto::INT);
    transB->set_i(1);
    return m;
}

// Returns a reference into m, so a case edits the model in place. A name that is absent throws, so
// a mistyped case stops the test instead of leaving the model unedited.
onnx::TensorProto& initializer(onnx::ModelProto& m, const std::string& name) {
    for (onnx::TensorProto& t : *m.mutable_graph()->mutable_initializer()) {
        if (t.name() == name) return t;
    }
    throw std::logic_error("no initializer " + name);
}

// A ConstantOfShape on a branch nothing reads, filled with value (absent when null).
void addUnusedConstantOfShape(onnx::ModelProto& m, std::vector<std::int64_t> shape,
                              const onnx::TensorProto* value) {
    onnx::GraphProto& g = *m.mutable_graph();
    *g.add_initializer() = int64Tensor("shape", shape);
    // Appended last, which lets a caller reach this node through rbegin() to name it. Its output
    // is neither a graph output nor read by another node, so the classifier's own path stays as it
    // was.
    onnx::NodeProto* n = addNode(g, "ConstantOfShape", {"shape"}, "filled");
    if (value != nullptr) {
        onnx::AttributeProto* a = n->add_attribute();
        a->set_name("value");
        a->set_type(onnx::AttributeProto::TENSOR);
        *a->mutable_t() = *value;
    }
}

std::vector<char> bytesOf(const onnx::ModelProto& m) {
    const std::string s = m.SerializeAsString();
    return std::vector<char>(s.begin(), s.end());
}

// One way of spoiling the classifier. A row sets edit, damage or both, and a null one is skipped.
// The reason is compared as the whole description, not as a part of it, so a change of wording in
// the checks has to be made here too.
struct Hostile {
    const char* what;
    std::function<void(onnx::ModelProto&)> edit;
    std::function<void(std::vector<char>&)> damage;  // on the serialised bytes, when set
    const char* reason;                              // in the refusal of every runtime choice
};

// The external weight must stay the first row: the test that loads through a folder takes
// kRefused[0] for both its bytes and its expected reason. Rows are independent of each other,
// since each starts from a newly built classifier.
const Hostile kRefused[] = {
    {"a weight in an external file",
     [](onnx::ModelProto& m) {
         // The inline bytes are removed, so the weight is left with nothing but its external
         // location. No weights.bin is written by these tests; the expected reason speaks of where
         // the weight is stored, not of a file that could not be found.
         onnx::TensorProto& w = initializer(m, "W");
         w.clear_raw_data();
         w.set_data_location(onnx::TensorProto::EXTERNAL);
         auto* entry = w.add_external_data();
         entry->set_key("location");
         entry->set_value("weights.bin");
     },
     nullptr, "initialiser \"W\" is stored outside the file (external data)"},
    {"a weight with 4 bytes too few",
     [](onnx::ModelProto& m) {
         // W has 4 x 3 = 12 floats, 48 bytes. Taking 4 away leaves 44, the count quoted in the
         // reason.
         onnx::TensorProto& w = initializer(m, "W");
         w.mutable_raw_data()->resize(w.raw_data().size() - 4);
     },
     nullptr, "initialiser \"W\" holds 44 bytes where its dims call for 12 elements of 4 bytes"},
    {"a weight with 4 bytes too many",
     [](onnx::ModelProto& m) { initializer(m, "W").mutable_raw_data()->append(4, '\0'); }, nullptr,
     "initialiser \"W\" holds 52 bytes where its dims call for 12 elements of 4 bytes"},
    {"a bias with one typed value too few",
     [](onnx::ModelProto& m) { initializer(m, "B").mutable_float_data()->RemoveLast(); }, nullptr,
     "initialiser \"B\" holds 3 values where its dims call for 4"},
    {"a bias with raw and typed values",
     [](onnx::ModelProto& m) { initializer(m, "B").set_raw_data(std::string(16, '\0')); }, nullptr,
     "initialiser \"B\" holds both raw and typed values"},
    {"a weight declared [0, 3] without values",
     [](onnx::ModelProto& m) {
         // With the data cleared, zero elements and zero bytes agree with each other. A comparison
         // of sizes alone would accept this tensor, so the zero dimension needs a rule of its own.
         onnx::TensorProto& w = initializer(m, "W");
         w.set_dims(0, 0);
         w.clear_raw_data();
     },
     nullptr, "initialiser \"W\" has a zero dimension"},
    {"a weight with a negative dimension",
     [](onnx::ModelProto& m) { initializer(m, "W").set_dims(0, -4); }, nullptr,
     "initialiser \"W\" has dimension -4"},
    {"a weight of 2^40 x 0 elements",
     [](onnx::ModelProto& m) {
         // The product of these dims is 0, which hides the huge first one from a check that looks
         // only at the total. The reason must name 2^40 = 1099511627776 itself. The shift starts
         // from a 64-bit one because shifting a 32-bit int by 40 is undefined.
         onnx::TensorProto& w = initializer(m, "W");
         w.set_dims(0, std::int64_t{1} << 40);
         w.set_dims(1, 0);
         w.clear_raw_data();
     },
     nullptr, "initialiser \"W\" has dimension 1099511627776"},
    {"a weight of an element type without a fixed size",
     [](onnx::ModelProto& m) { initializer(m, "W").set_data_type(onnx::TensorProto::STRING); },
     nullptr, "initialiser \"W\" has element type 8"},
    {"a Constant whose value is short",
     [](onnx::ModelProto& m) {
         // Tensors inside node attributes are checked like initialisers, even when nothing reads
         // the node's output, as here. Three floats give 12 bytes where [2, 2] calls for 16. The
         // node is named so that the reason can point to it.
         onnx::NodeProto* n = addNode(*m.mutable_graph(), "Constant", {}, "k");
         n->set_name("k_node");
         onnx::AttributeProto* a = n->add_attribute();
         a->set_name("value");
         a->set_type(onnx::AttributeProto::TENSOR);
         *a->mutable_t() = floatTensor("", {2, 2}, {1, 2, 3}, true);
     },
     nullptr,
     "attribute \"value\" of node \"k_node\" holds 12 bytes where its dims call for 4 elements "
     "of 4 bytes"},
    {"opset 99", [](onnx::ModelProto& m) { m.mutable_opset_import(0)->set_version(99); }, nullptr,
     "opset 99; the runtimes read opsets 9 to 17"},
    {"opset 1", [](onnx::ModelProto& m) { m.mutable_opset_import(0)->set_version(1); }, nullptr,
     "opset 1; the runtimes read opsets 9 to 17"},
    {"no opset of the default domain",
     [](onnx::ModelProto& m) { m.mutable_opset_import(0)->set_domain("com.example"); }, nullptr,
     "no opset of the default operator domain"},
    {"an image input declared 0 rows high",
     [](onnx::ModelProto& m) {
         // Axis 2 of [1, 3, 8, 8] is the height.
         declaredShape(m.mutable_graph()->mutable_input(0))->mutable_dim(2)->set_dim_value(0);
     },
     nullptr, "value \"image\" is declared with dimension 0"},
    {"an output declared 2^40 wide",
     [](onnx::ModelProto& m) {
         declaredShape(m.mutable_graph()->mutable_output(0))
             ->mutable_dim(1)
             ->set_dim_value(std::int64_t{1} << 40);
     },
     nullptr, "value \"out\" is declared with dimension 1099511627776"},
    {"a second input",
     [](onnx::ModelProto& m) {
         // The extra input is well formed in itself, float [1, 1, 8, 8], so what is wrong is the
         // number of inputs.
         addValue(m.mutable_graph()->mutable_input(), "mask", {1, 1, 8, 8});
     },
     nullptr, "more than one input"},
    {"an image input of three axes",
     [](onnx::ModelProto& m) {
         // Dropping the last axis leaves [1, 3, 8].
         declaredShape(m.mutable_graph()->mutable_input(0))->mutable_dim()->RemoveLast();
     },
     nullptr, "input \"image\" is not float [1, C, H, W]"},
    {"an image input of unnamed height",
     [](onnx::ModelProto& m) {
         // A dimension holds either a number or a name, so setting the name discards the 8 and
         // leaves the height unknown until run time.
         declaredShape(m.mutable_graph()->mutable_input(0))
             ->mutable_dim(2)
             ->set_dim_param("height");
     },
     nullptr, "input \"image\" is not float [1, C, H, W]"},
    {"a node reading a name nothing defines",
     [](onnx::ModelProto& m) { m.mutable_graph()->mutable_node(2)->set_input(0, "nowhere"); },
     nullptr, "node \"Gemm\" reads \"nowhere\", which nothing before it defines"},
    {"a node before the node it reads",
     [](onnx::ModelProto& m) { m.mutable_graph()->mutable_node()->SwapElements(0, 1); }, nullptr,
     "node \"Flatten\" reads \"pooled\", which nothing before it defines"},
    {"a name defined twice",
     [](onnx::ModelProto& m) { m.mutable_graph()->mutable_node(1)->set_output(0, "pooled"); },
     nullptr, "node \"Flatten\" defines \"pooled\" again"},
    {"an output nothing defines",
     [](onnx::ModelProto& m) { m.mutable_graph()->mutable_output(0)->set_name("missing"); },
     nullptr, "output \"missing\" is not defined"},
    {"a sparse initialiser",
     [](onnx::ModelProto& m) {
         // This is a consistent sparse tensor: length 4 with the single value 1 at index 0. It is
         // refused for its kind, not its contents. A sparse tensor has no name field of its own,
         // so the "S" in the reason is the name of its values tensor.
         onnx::SparseTensorProto* s = m.mutable_graph()->add_sparse_initializer();
         *s->mutable_values() = floatTensor("S", {1}, {1}, false);
         *s->mutable_indices() = int64Tensor("S_indices", {0});
         s->add_dims(4);
     },
     nullptr, "sparse initialiser \"S\", which neither runtime reads"},
    {"the file cut in half", nullptr,
     [](std::vector<char>& bytes) { bytes.resize(bytes.size() / 2); }, "not an ONNX model"},
    {"bytes that are no protobuf message", nullptr,
     [](std::vector<char>& bytes) { bytes.assign(64, '\xff'); }, "not an ONNX model"},
    {"an empty file", nullptr, [](std::vector<char>& bytes) { bytes.clear(); },
     "not an ONNX model"},
};

// The order is fixed: edit changes the message, serialising turns it into bytes, and damage then
// works on those bytes. An empty function tests as false, which is how the null entries of the
// table are passed over.
std::vector<char> hostileBytes(const Hostile& c) {
    onnx::ModelProto m = classifier();
    if (c.edit) c.edit(m);
    std::vector<char> bytes = bytesOf(m);
    if (c.damage) c.damage(bytes);
    return bytes;
}

const RuntimeChoice kChoices[] = {RuntimeChoice::Either, RuntimeChoice::Onednn,
                                  RuntimeChoice::Opencv};

// Used in failure messages. A choice that is neither Either nor Onednn is labelled opencv, so a
// new choice would need its own branch.
const char* nameOf(RuntimeChoice c) {
    return c == RuntimeChoice::Either ? "either" : c == RuntimeChoice::Onednn ? "onednn" : "opencv";
}

}  // namespace

// This is the baseline for the table of refusals: the unedited classifier passes the checks and
// loads on every choice, so a refusal there comes from the row's edit or damage.
TEST(ModelLoader, TheHandMadeClassifierLoadsOnEveryRuntime) {
    ASSERT_FALSE(checkModel(bytesOf(classifier()).data(), bytesOf(classifier()).size()));
    for (RuntimeChoice choice : kChoices) {
        // A new capture in each round, opened before the load, keeps a runtime line from an
        // earlier round from satisfying this one.
        fstest::StderrCapture log;
        const auto model = loadModelBytes(bytesOf(classifier()), "Hand.mlmodelc", choice);
        ASSERT_TRUE(model.ok()) << nameOf(choice) << ": " << model.error().description;
        // Either is expected to log oneDNN as well, because oneDNN comes first and serves this
        // graph. Only the forced OpenCV choice logs OpenCV.
        EXPECT_TRUE(log.contains(choice == RuntimeChoice::Opencv
                                     ? "[Node] model runtime: OpenCV for Hand.mlmodelc\n"
                                     : "[Node] model runtime: oneDNN for Hand.mlmodelc\n"))
            << log.text();
    }
}

// An image plus its own first column, [1, 3, 8, 8] + [1, 3, 8, 1]: oneDNN 2.6 has only its
// reference kernel for a broadcast over the last axis alone, in any layout, on any CPU.
onnx::ModelProto columnBroadcast() {
    onnx::ModelProto m;
    m.set_ir_version(7);
    m.add_opset_import()->set_version(11);
    onnx::GraphProto& g = *m.mutable_graph();
    g.set_name("column");
    addValue(g.mutable_input(), "image", {1, 3, 8, 8});
    addValue(g.mutable_output(), "out", {1, 3, 8, 8});
    *g.add_initializer() = int64Tensor("starts", {0});
    *g.add_initializer() = int64Tensor("ends", {1});
    *g.add_initializer() = int64Tensor("axes", {3});
    // From opset 10 on, Slice takes its bounds as inputs, not attributes. Start 0, end 1 on axis 3
    // keeps the first column, so [1, 3, 8, 8] becomes [1, 3, 8, 1].
    addNode(g, "Slice", {"image", "starts", "ends", "axes"}, "column");
    // The log line ends with this name, so it has to match the text the test looks for.
    addNode(g, "Add", {"image", "column"}, "out")->set_name("plus_column");
    return m;
}

// The log says once, at load, which steps oneDNN serves only with its reference kernel, and
// says nothing of the kind for a model without one.
TEST(ModelLoader, AReferenceKernelKeptIsLoggedOnceWithItsNode) {
    fstest::StderrCapture log;
    const auto model =
        loadModelBytes(bytesOf(columnBroadcast()), "Column.mlmodelc", RuntimeChoice::Onednn);
    ASSERT_TRUE(model.ok()) << model.error().description;
    const std::string line =
        "[Node] Column.mlmodelc runs oneDNN's reference kernel: binary for plus_column\n";
    const std::string text = log.text();
    ASSERT_NE(text.find(line), std::string::npos) << text;
    // The first and the last occurrence are at the same position only when the line appears once.
    EXPECT_EQ(text.find(line), text.rfind(line)) << text;

    // This capture nests in the first: it saves descriptor 2 while that still points at the first
    // file, and so collects only what the second load writes. Destruction runs in reverse order,
    // which hands stderr back to the first capture and then to its original target.
    fstest::StderrCapture clean;
    ASSERT_TRUE(loadModelBytes(bytesOf(classifier()), "Hand.mlmodelc", RuntimeChoice::Onednn).ok());
    EXPECT_FALSE(clean.contains("reference kernel")) << clean.text();
}

// No runtime sees a file that fails the checks, whichever is chosen: OpenCV's importer takes a
// missing or short weight as an empty blob and divides by its size.
TEST(ModelLoader, HostileFilesAreRefusedWithTheReasonOnEveryRuntime) {
    for (const Hostile& c : kRefused) {
        // The bytes are built once for each row, so every runtime choice is given the same file.
        const std::vector<char> bytes = hostileBytes(c);
        for (RuntimeChoice choice : kChoices) {
            fstest::StderrCapture log;
            const auto model = loadModelBytes(bytes, "Hostile.mlmodelc", choice);
            ASSERT_FALSE(model.ok()) << c.what << " on " << nameOf(choice);
            EXPECT_EQ(model.error().description, c.reason) << c.what << " on " << nameOf(choice);
            // A successful load logs a "model runtime" line, as the classifier test shows; a
            // refused file must not leave one behind.
            EXPECT_FALSE(log.contains("model runtime")) << c.what << ": " << log.text();
        }
    }
}

// Through the folder, as the handler loads it: FRAMESCOUT_RUNTIME=opencv used to hand an
// external weight straight to OpenCV.
TEST(ModelLoader, AForcedOpencvLoadOfAnExternalWeightIsRefused) {
    // A writable array is needed because mkdtemp replaces the X characters in place.
    char name[] = "/tmp/fs_model_loader_XXXXXX";
    const std::string dir = mkdtemp(name);
    const std::string folder = dir + "/External.mlmodelc";
    ASSERT_EQ(mkdir(folder.c_str(), 0700), 0);
    const std::vector<char> bytes = hostileBytes(kRefused[0]);
    // The stream is a temporary, destroyed at the end of this statement. That flushes and closes
    // the file before Model::load reads it.
    std::ofstream(folder + "/model.onnx", std::ios::binary).write(bytes.data(), bytes.size());
    // Model::load is given no RuntimeChoice here, so the choice travels through the environment.
    // The variable has to be set before the load, and is unset when the test ends.
    fstest::ForcedRuntime forced("opencv");
    const auto model = Model::load(folder, ModelConfiguration{});
    // The folder is removed before the assertions, since a failing ASSERT returns at once and
    // would leave it in /tmp.
    std::system(("rm -rf '" + dir + "'").c_str());
    ASSERT_FALSE(model.ok());
    EXPECT_EQ(model.error().description, kRefused[0].reason);
}

// A graph that passes every check but that oneDNN leaves to others (a ConstantOfShape of a
// shape it cannot fold): OpenCV still gets its turn (and here refuses the negative shape
// itself), and the answer carries both reasons.
TEST(ModelLoader, AGraphOnednnDoesNotCompileStillReachesTheFallback) {
    onnx::ModelProto m = classifier();
    const onnx::TensorProto one = floatTensor("", {1}, {1}, false);
    addUnusedConstantOfShape(m, {-1}, &one);
    // The ConstantOfShape was added last, so rbegin() is that node. The name set here is the one
    // expected in oneDNN's part of the answer.
    m.mutable_graph()->mutable_node()->rbegin()->set_name("anchors/fill");
    const std::vector<char> bytes = bytesOf(m);
    // Establishes the premise: the file passes the checks, so the refusal that follows comes from
    // the runtimes.
    ASSERT_FALSE(checkModel(bytes.data(), bytes.size()));
    fstest::StderrCapture log;
    const auto either = loadModelBytes(bytes, "Throws.mlmodelc", RuntimeChoice::Either);
    ASSERT_FALSE(either.ok());
    const std::string& why = either.error().description;
    // OpenCV's word first, then oneDNN's, with the operator and the node: both runtimes were
    // asked.
    EXPECT_NE(why.find("OpenCV"), std::string::npos) << why;
    EXPECT_NE(why.find("(oneDNN: unsupported operator ConstantOfShape on constants at node "
                       "anchors/fill)"),
              std::string::npos)
        << why;
}

// A graph oneDNN finds malformed (an Add with one input) is refused outright, whichever runtime
// is asked for: OpenCV's importer never sees it, and the answer names the node and the rule.
TEST(ModelLoader, AGraphOnednnFindsMalformedNeverReachesOpencv) {
    onnx::ModelProto m = classifier();
    // B is a defined initialiser, so the rule about undefined names has nothing to object to. What
    // remains wrong is the count of inputs, one where Add takes two.
    addNode(*m.mutable_graph(), "Add", {"B"}, "lonely")->set_name("half_add");
    const std::vector<char> bytes = bytesOf(m);
    ASSERT_FALSE(checkModel(bytes.data(), bytes.size()));
    // These are the two choices under which OpenCV could be asked.
    for (RuntimeChoice runtime : {RuntimeChoice::Either, RuntimeChoice::Opencv}) {
        const auto model = loadModelBytes(bytes, "HalfAdd.mlmodelc", runtime);
        ASSERT_FALSE(model.ok());
        const std::string& why = model.error().description;
        EXPECT_NE(why.find("half_add"), std::string::npos) << why;
        // In the fallback test above, a graph that reached OpenCV has its name in the description.
        // Its absence here is the evidence that OpenCV was not asked.
        EXPECT_EQ(why.find("OpenCV"), std::string::npos) << why;
    }
}

// The checks hold nothing against the graphs this project makes: the shipped models and every
// generated operator graph pass.
TEST(ModelLoader, EveryGeneratedAndShippedGraphPassesTheChecks) {
    std::vector<std::string> files = {fstest::detectorPath() + "/model.onnx",
                                      fstest::classifierPath() + "/model.onnx"};
    const std::string graphs = std::string(FS_GENERATED_MODELS_DIR) + "/op-graphs";
    DIR* dir = opendir(graphs.c_str());
    ASSERT_NE(dir, nullptr) << graphs;
    while (const dirent* entry = readdir(dir)) {
        // The name is copied because the next readdir call may overwrite the entry.
        const std::string file = entry->d_name;
        // The length test comes first because size() - 5 is unsigned: for "." it would wrap to a
        // huge position and compare would throw. It also skips a file called just ".onnx".
        if (file.size() > 5 && file.compare(file.size() - 5, 5, ".onnx") == 0) {
            files.push_back(graphs + "/" + file);
        }
    }
    closedir(dir);
    // Keeps the test from passing on a nearly empty folder. More than 20 files, two of them the
    // shipped models, means at least 19 generated graphs.
    ASSERT_GT(files.size(), 20u);
    for (const std::string& file : files) {
        std::ifstream in(file, std::ios::binary);
        // The extra parentheses around the first iterator make this a variable; without them it
        // would be parsed as a function declaration. A file that cannot be opened gives no bytes,
        // which the checks refuse, so a missing model shows up as a failure.
        const std::vector<char> bytes((std::istreambuf_iterator<char>(in)),
                                      std::istreambuf_iterator<char>());
        const auto refused = checkModel(bytes.data(), bytes.size());
        // The description is read only when the expectation fails, which is just when refused
        // holds a value.
        EXPECT_FALSE(refused) << file << ": " << refused->description;
    }
}
