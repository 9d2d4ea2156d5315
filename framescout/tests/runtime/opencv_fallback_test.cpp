// The OpenCV fallback outside the process: the backend library opened from the module's own
// directory, and every graph tried by the checker program in a child before OpenCV imports it
// here. A graph that kills OpenCV's importer must leave this process running and the load
// refused with the reason.

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <onnx/onnx_pb.h>

#include "pipeline/test_support.h"
#include "runtime/model_backends.h"
#include "runtime/opencv_backend.h"

using namespace framescout::platform;

namespace {

onnx::ValueInfoProto* addValue(google::protobuf::RepeatedPtrField<onnx::ValueInfoProto>* list,
                               const std::string& name, const std::vector<std::int64_t>& dims) {
    onnx::ValueInfoProto* info = list->Add();
    info->set_name(name);
    auto* tensor = info->mutable_type()->mutable_tensor_type();
    tensor->set_elem_type(onnx::TensorProto::FLOAT);
    for (std::int64_t d : dims) tensor->mutable_shape()->add_dim()->set_dim_value(d);
    return info;
}

onnx::NodeProto* addNode(onnx::GraphProto& g, const std::string& op,
                         const std::vector<std::string>& inputs,
                         const std::vector<std::string>& outputs) {
    onnx::NodeProto* n = g.add_node();
    n->set_op_type(op);
    for (const auto& i : inputs) n->add_input(i);
    for (const auto& o : outputs) n->add_output(o);
    return n;
}

void addInts(onnx::NodeProto* n, const std::string& name, const std::vector<std::int64_t>& v) {
    onnx::AttributeProto* a = n->add_attribute();
    a->set_name(name);
    a->set_type(onnx::AttributeProto::INTS);
    for (std::int64_t x : v) a->add_ints(x);
}

onnx::ModelProto emptyModel() {
    onnx::ModelProto m;
    m.set_ir_version(7);
    m.add_opset_import()->set_version(11);
    m.mutable_graph()->set_name("g");
    addValue(m.mutable_graph()->mutable_input(), "image", {1, 3, 8, 8});
    return m;
}

// An 8 x 8 convolution of the image by its own four copies: the weight is no constant, which
// OpenCV imports and runs, and oneDNN leaves to it.
onnx::ModelProto convolutionByActivation() {
    onnx::ModelProto m = emptyModel();
    onnx::GraphProto& g = *m.mutable_graph();
    addValue(g.mutable_output(), "out", {1, 4, 1, 1});
    onnx::AttributeProto* axis =
        addNode(g, "Concat", {"image", "image", "image", "image"}, {"copies"})->add_attribute();
    axis->set_name("axis");
    axis->set_type(onnx::AttributeProto::INT);
    axis->set_i(0);
    addInts(addNode(g, "Conv", {"image", "copies"}, {"out"}), "kernel_shape", {8, 8});
    return m;
}

// The same convolution with Dropout's mask for its weight: it passes every check of ours, and
// OpenCV's importer dies on it by SIGSEGV.
onnx::ModelProto convolutionByDropoutMask() {
    onnx::ModelProto m = convolutionByActivation();
    onnx::GraphProto& g = *m.mutable_graph();
    g.mutable_node()->RemoveLast();
    addNode(g, "Dropout", {"copies"}, {"kept", "mask"});
    addInts(addNode(g, "Conv", {"image", "mask"}, {"out"}), "kernel_shape", {8, 8});
    return m;
}

onnx::TensorProto floatInitializer(const std::string& name, const std::vector<std::int64_t>& dims,
                                   float value) {
    onnx::TensorProto t;
    t.set_name(name);
    t.set_data_type(onnx::TensorProto::FLOAT);
    std::int64_t count = 1;
    for (std::int64_t d : dims) {
        t.add_dims(d);
        count *= d;
    }
    for (std::int64_t i = 0; i < count; ++i) t.add_float_data(value);
    return t;
}

// A Relu of the convolution's weight initialiser: OpenCV's importer refuses it at the Relu, in
// a message of several lines.
onnx::ModelProto convolutionByReluOfWeight() {
    onnx::ModelProto m = emptyModel();
    onnx::GraphProto& g = *m.mutable_graph();
    addValue(g.mutable_output(), "out", {1, 4, 1, 1});
    *g.add_initializer() = floatInitializer("W", {4, 3, 8, 8}, 1.0f);
    addNode(g, "Relu", {"W"}, {"positive"});
    addInts(addNode(g, "Conv", {"image", "positive"}, {"out"}), "kernel_shape", {8, 8});
    return m;
}

std::vector<char> bytesOf(const onnx::ModelProto& m) {
    const std::string s = m.SerializeAsString();
    return std::vector<char>(s.begin(), s.end());
}

std::string checker() {
    return ownFileDirectory() + "/" + kOpencvCheckerFile;
}

bool contains(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

}  // namespace

TEST(OpencvBackend, TheLibraryBesideTheProgramOpensAndAnEmptyDirectoryNamesTheFile) {
    const std::string own = ownFileDirectory();
    ASSERT_FALSE(own.empty());
    struct stat st {};
    ASSERT_EQ(stat((own + "/" + kOpencvLibraryFile).c_str(), &st), 0) << own;

    auto opened = openOpencvLibrary(own);
    ASSERT_TRUE(opened.ok()) << opened.error().description;
    EXPECT_EQ(opened.value()->version, FS_OPENCV_DNN_VERSION);

    char empty[] = "/tmp/fs_no_backend_XXXXXX";
    ASSERT_NE(mkdtemp(empty), nullptr);
    auto missing = openOpencvLibrary(empty);
    rmdir(empty);
    ASSERT_FALSE(missing.ok());
    EXPECT_TRUE(contains(missing.error().description,
                         std::string(empty) + "/" + kOpencvLibraryFile + " cannot be opened"))
        << missing.error().description;
    EXPECT_FALSE(openOpencvLibrary("").ok());
}

TEST(OpencvBackend, TheCheckersVerdicts) {
    const std::vector<char> good = bytesOf(convolutionByActivation());
    const std::vector<char> garbage = {'n', 'o', 't', ' ', 'o', 'n', 'n', 'x'};
    const std::vector<char> reluOfWeight = bytesOf(convolutionByReluOfWeight());
    const std::array<std::int64_t, 4> shape{1, 3, 8, 8};
    struct Case {
        const char* what;
        std::string program;
        const std::vector<char>* bytes;
        std::chrono::milliseconds timeout;
        const char* expected;  // null: the graph passes
    };
    const std::vector<Case> cases = {
        {"a graph OpenCV runs", checker(), &good, kOpencvCheckTimeout, nullptr},
        {"bytes OpenCV cannot parse", checker(), &garbage, kOpencvCheckTimeout, "Failed to parse"},
        {"a node OpenCV refuses, named on the message's second line", checker(), &reluOfWeight,
         kOpencvCheckTimeout, "Node [Relu@ai.onnx]"},
        // The kill and the reaping of a child that is still working.
        {"no time at all", checker(), &good, std::chrono::milliseconds(0),
         "did not finish within 0 ms"},
        {"no checker program", "/nonexistent/" + std::string(kOpencvCheckerFile), &good,
         kOpencvCheckTimeout, "cannot be started: No such file or directory"},
    };
    for (const Case& c : cases) {
        const auto refused = checkOnOpencvInChild(c.program, *c.bytes, shape, c.timeout);
        if (c.expected == nullptr) {
            EXPECT_FALSE(refused) << c.what << ": " << refused->description;
        } else {
            ASSERT_TRUE(refused) << c.what;
            EXPECT_TRUE(contains(refused->description, c.expected))
                << c.what << ": " << refused->description;
        }
    }
}

// Under AddressSanitizer the child reports the fault and exits (or aborts, as its options say)
// instead of dying by the signal; either way it is the importer's end that is named.
TEST(OpencvBackend, AGraphThatKillsOpencvsImporterIsRefusedAndTheHostGoesOn) {
    const std::vector<char> crashing = bytesOf(convolutionByDropoutMask());
    const auto refused =
        checkOnOpencvInChild(checker(), crashing, {1, 3, 8, 8}, kOpencvCheckTimeout);
    ASSERT_TRUE(refused);
    const std::string& why = refused->description;
#ifdef __SANITIZE_ADDRESS__
    EXPECT_TRUE(contains(why, "OpenCV's importer crashed (signal ") ||
                contains(why, "OpenCV's importer ended with exit status"))
        << why;
#else
    EXPECT_TRUE(contains(why, "OpenCV's importer crashed (signal 11)")) << why;
#endif

    for (RuntimeChoice runtime : {RuntimeChoice::Either, RuntimeChoice::Opencv}) {
        auto loaded = loadModelBytes(crashing, "crashing", runtime);
        ASSERT_FALSE(loaded.ok());
        EXPECT_TRUE(contains(loaded.error().description, "OpenCV's importer"))
            << loaded.error().description;
    }
    // The same convolution by a weight OpenCV can read still loads on the fallback and runs.
    auto loaded = loadModelBytes(bytesOf(convolutionByActivation()), "conv", RuntimeChoice::Either);
    ASSERT_TRUE(loaded.ok()) << loaded.error().description;
    std::vector<float> planes(3 * 8 * 8, 1.0f);
    MultiArray image({1, 3, 8, 8}, planes);
    DictionaryFeatureProvider input({{"image", FeatureValue(std::move(image))}});
    auto out = loaded.value()->prediction(input, PredictionOptions{});
    ASSERT_TRUE(out.ok()) << out.error().description;
    const auto value = out.value()->featureValue("out");
    ASSERT_TRUE(value);
    const auto* array = std::get_if<MultiArray>(&*value);
    ASSERT_NE(array, nullptr);
    ASSERT_EQ(array->shape(), (std::vector<std::int64_t>{1, 4, 1, 1}));
    // Each output is the image's dot product with itself: 3 * 8 * 8 ones.
    const auto* values = static_cast<const float*>(array->dataPointer());
    for (std::size_t i = 0; i < 4; ++i) EXPECT_FLOAT_EQ(values[i], 192.0f);
}

namespace {

// As exporters write it: the convolution's weight through an Identity on its initialiser, which
// OpenCV's importer cannot parse. With then an operator oneDNN does not compile (instance
// normalisation), the graph can only run on the fallback.
onnx::ModelProto convolutionThroughIdentity(bool normalised) {
    onnx::ModelProto m = emptyModel();
    onnx::GraphProto& g = *m.mutable_graph();
    addValue(g.mutable_output(), "out", {1, 2, 1, 1});
    *g.add_initializer() = floatInitializer("W", {2, 3, 8, 8}, 0.5f);
    addNode(g, "Identity", {"W"}, {"W_used"});
    addInts(addNode(g, "Conv", {"image", "W_used"}, {normalised ? "conv" : "out"}), "kernel_shape",
            {8, 8});
    if (normalised) {
        *g.add_initializer() = floatInitializer("scale", {2}, 1.0f);
        *g.add_initializer() = floatInitializer("bias", {2}, 3.0f);
        // OpenCV reads no default epsilon.
        onnx::AttributeProto* epsilon =
            addNode(g, "InstanceNormalization", {"conv", "scale", "bias"}, {"out"})
                ->add_attribute();
        epsilon->set_name("epsilon");
        epsilon->set_type(onnx::AttributeProto::FLOAT);
        epsilon->set_f(1e-5f);
    }
    return m;
}

std::vector<float> outputOf(const Model& model, float pixel) {
    MultiArray image({1, 3, 8, 8}, std::vector<float>(3 * 8 * 8, pixel));
    DictionaryFeatureProvider input({{"image", FeatureValue(std::move(image))}});
    auto out = model.prediction(input, PredictionOptions{});
    if (!out.ok()) return {};
    const auto value = out.value()->featureValue("out");
    const auto* array = value ? std::get_if<MultiArray>(&*value) : nullptr;
    if (array == nullptr) return {};
    const auto* values = static_cast<const float*>(array->dataPointer());
    return std::vector<float>(values, values + array->count());
}

}  // namespace

TEST(OpencvBackend, TheFallbackReadsTheGraphAfterFoldingWithoutIdentities) {
    // Each output: the 192 pixels of value 2 times the weight 0.5; a 1 x 1 plane normalised
    // alone is its bias.
    struct Case {
        bool normalised;
        RuntimeChoice runtime;
        float expected;
    };
    for (const Case& c :
         {Case{false, RuntimeChoice::Opencv, 192.0f}, Case{true, RuntimeChoice::Either, 3.0f},
          Case{true, RuntimeChoice::Opencv, 3.0f}}) {
        const auto bytes = bytesOf(convolutionThroughIdentity(c.normalised));
        auto loaded = loadModelBytes(bytes, "exported", c.runtime);
        ASSERT_TRUE(loaded.ok()) << c.normalised << ": " << loaded.error().description;
        EXPECT_EQ(outputOf(*loaded.value(), 2.0f), std::vector<float>(2, c.expected))
            << c.normalised;
    }
}
