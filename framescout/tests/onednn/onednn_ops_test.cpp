// Every operator the oneDNN runtime compiles, each in a small generated graph
// (framescout/tools/make_op_graphs.py), against OpenCV dnn on the same graph and input, or,
// for the graphs OpenCV 4.6 does not read, against the input and output numpy evaluated.

#include <dirent.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <iterator>
#include <map>
#include <random>
#include <set>

#include <gtest/gtest.h>
#include <onnx/onnx_pb.h>
#include <opencv2/dnn.hpp>

#include "runtime/onednn/network.h"
#include "runtime/onednn/operator_table.h"

using framescout::platform::onednn::Dims;
using framescout::platform::onednn::elementCount;
using framescout::platform::onednn::loadNetwork;
using framescout::platform::onednn::LoadResult;
using framescout::platform::onednn::NetworkOutput;
using framescout::platform::onednn::operatorRow;
using framescout::platform::onednn::OperatorRow;
using framescout::platform::onednn::operatorTable;

namespace {

std::vector<std::string> graphNames() {
    std::vector<std::string> names;
    if (DIR* dir = opendir(FS_OP_GRAPHS_DIR)) {
        while (const dirent* entry = readdir(dir)) {
            const std::string name = entry->d_name;
            if (name.size() > 5 && name.compare(name.size() - 5, 5, ".onnx") == 0) {
                names.push_back(name.substr(0, name.size() - 5));
            }
        }
        closedir(dir);
    }
    std::sort(names.begin(), names.end());
    return names;
}

std::vector<char> bytesOf(const std::string& name) {
    std::ifstream in(std::string(FS_OP_GRAPHS_DIR) + "/" + name + ".onnx", std::ios::binary);
    return std::vector<char>((std::istreambuf_iterator<char>(in)), {});
}

bool startsWith(const std::string& s, const char* prefix) {
    return s.rfind(prefix, 0) == 0;
}

// Input values around zero, so that every activation's both sides are reached; the graphs
// that scale an image take 0..255.
std::vector<float> inputFor(const std::string& name, const Dims& dims) {
    std::vector<float> x(elementCount(dims));
    std::mt19937 rng(7);
    const bool image = name.find("scaling") != std::string::npos;
    std::uniform_real_distribution<float> value(image ? 0.f : -2.f, image ? 255.f : 2.f);
    for (float& v : x) v = value(rng);
    return x;
}

std::vector<float> opencvForward(const std::vector<char>& bytes, const Dims& dims,
                                 std::vector<float>& x) {
    cv::dnn::Net net = cv::dnn::readNetFromONNX(bytes.data(), bytes.size());
    const int sizes[] = {int(dims[0]), int(dims[1]), int(dims[2]), int(dims[3])};
    net.setInput(cv::Mat(4, sizes, CV_32F, x.data()));
    const cv::Mat out = net.forward("out");
    return std::vector<float>(out.ptr<float>(), out.ptr<float>() + out.total());
}

// ONNX's AveragePool with count_include_pad divides every window by the kernel's size; OpenCV
// 4.6 ignores the attribute and divides by the inside part only, so this graph is checked
// against the sum itself: 3 x 3 windows, stride 1, one zero of padding around.
std::vector<float> averageIncludingPadding(const std::vector<float>& x, const Dims& d) {
    std::vector<float> out(x.size());
    const std::int64_t h = d[2], w = d[3];
    for (std::int64_t c = 0; c < d[1]; ++c) {
        for (std::int64_t i = 0; i < h; ++i) {
            for (std::int64_t j = 0; j < w; ++j) {
                double sum = 0;
                for (std::int64_t a = i - 1; a <= i + 1; ++a) {
                    for (std::int64_t b = j - 1; b <= j + 1; ++b) {
                        if (a >= 0 && a < h && b >= 0 && b < w) sum += x[(c * h + a) * w + b];
                    }
                }
                out[(c * h + i) * w + j] = static_cast<float>(sum / 9);
            }
        }
    }
    return out;
}

// The index of [n, c, h, w] in a dense [N, C, H, W] array.
std::size_t at4(const Dims& d, std::int64_t c, std::int64_t h, std::int64_t w) {
    return static_cast<std::size_t>((c * d[2] + h) * d[3] + w);
}

// Pad of a [1, C, H, W] input in ONNX's reflect and edge modes: an index outside the input
// mirrored about the edge (without repeating it) or clamped to it.
std::vector<float> padded(const std::vector<float>& x, const Dims& d, const Dims& pads,
                          bool reflect) {
    const auto source = [&](std::int64_t i, std::int64_t size) {
        if (reflect) {
            if (i < 0) i = -i;
            if (i >= size) i = 2 * (size - 1) - i;
            return i;
        }
        return std::min(std::max<std::int64_t>(i, 0), size - 1);
    };
    const Dims y = {1, d[1] + pads[1] + pads[5], d[2] + pads[2] + pads[6],
                    d[3] + pads[3] + pads[7]};
    std::vector<float> out;
    for (std::int64_t c = 0; c < y[1]; ++c) {
        for (std::int64_t h = 0; h < y[2]; ++h) {
            for (std::int64_t w = 0; w < y[3]; ++w) {
                out.push_back(x[at4(d, source(c - pads[1], d[1]), source(h - pads[2], d[2]),
                                    source(w - pads[3], d[3]))]);
            }
        }
    }
    return out;
}

// The graphs OpenCV 4.6 does not run, each with the function it computes written out here
// (the constants as make_op_graphs.py writes them).
using Reference = std::vector<float> (*)(const std::vector<float>&, const Dims&);
const std::map<std::string, Reference>& references() {
    static const std::map<std::string, Reference> table = {
        {"avgpool_include_pad", averageIncludingPadding},
        {"max_channel_constant",
         [](const std::vector<float>& x, const Dims& d) {
             const float c[] = {-0.5f, 0.0f, 0.5f, 1.0f};
             std::vector<float> out(x.size());
             for (std::size_t i = 0; i < x.size(); ++i) {
                 out[i] = std::max(x[i], c[i / static_cast<std::size_t>(d[2] * d[3])]);
             }
             return out;
         }},
        {"min_constant_first",
         [](const std::vector<float>& x, const Dims&) {
             std::vector<float> out;
             for (float v : x) out.push_back(std::min(0.25f, v));
             return out;
         }},
        {"max_of_one_input",  // of Relu(x)
         [](const std::vector<float>& x, const Dims&) {
             std::vector<float> out;
             for (float v : x) out.push_back(std::max(0.0f, v));
             return out;
         }},
        {"reduce_sum_axes_input",  // over channels and columns, to [1, H]
         [](const std::vector<float>& x, const Dims& d) {
             std::vector<float> out(d[2], 0.0f);
             for (std::int64_t c = 0; c < d[1]; ++c) {
                 for (std::int64_t h = 0; h < d[2]; ++h) {
                     for (std::int64_t w = 0; w < d[3]; ++w) out[h] += x[at4(d, c, h, w)];
                 }
             }
             return out;
         }},
        {"pad_reflect_channels",
         [](const std::vector<float>& x, const Dims& d) {
             return padded(x, d, {0, 2, 0, 1, 0, 1, 3, 0}, true);
         }},
        {"pad_edge_channels",
         [](const std::vector<float>& x, const Dims& d) {
             return padded(x, d, {0, 1, 2, 0, 0, 3, 0, 1}, false);
         }},
    };
    return table;
}

// The input and output written next to a graph that numpy evaluated; false when there is none.
bool numpyExpected(const std::string& name, std::vector<float>& input, std::vector<float>& output) {
    std::ifstream in(std::string(FS_OP_GRAPHS_DIR) + "/" + name + ".expected", std::ios::binary);
    std::int64_t counts[2] = {0, 0};
    if (!in.read(reinterpret_cast<char*>(counts), sizeof counts)) return false;
    input.resize(counts[0]);
    output.resize(counts[1]);
    in.read(reinterpret_cast<char*>(input.data()), counts[0] * 4);
    in.read(reinterpret_cast<char*>(output.data()), counts[1] * 4);
    return static_cast<bool>(in);
}

class OperatorGraph : public ::testing::TestWithParam<std::string> {};

TEST_P(OperatorGraph, MatchesOpencvWithinOneInTenThousand) {
    const std::string name = GetParam();
    const std::vector<char> bytes = bytesOf(name);
    const LoadResult loaded = loadNetwork(bytes.data(), bytes.size());
    if (startsWith(name, "fallback_")) {
        // An Erf outside the GELU pattern has no oneDNN primitive: the model goes to OpenCV.
        EXPECT_EQ(loaded.network, nullptr);
        EXPECT_EQ(loaded.unsupportedOperator, "Erf");
        return;
    }
    if (startsWith(name, "unsupported_")) {
        EXPECT_EQ(loaded.network, nullptr);
        // unsupported_lrn names LRN, unsupported_instancenormalization InstanceNormalization.
        std::string op = loaded.unsupportedOperator;
        std::transform(op.begin(), op.end(), op.begin(), ::tolower);
        EXPECT_EQ(op, name.substr(std::string("unsupported_").size()));
        return;
    }
    ASSERT_NE(loaded.network, nullptr) << loaded.unsupportedOperator << loaded.error;
    const Dims& dims = loaded.network->inputDims();
    std::vector<float> x = inputFor(name, dims), expected;
    const bool byNumpy = numpyExpected(name, x, expected);
    ASSERT_EQ(static_cast<std::int64_t>(x.size()), elementCount(dims));
    std::vector<NetworkOutput> outputs;
    ASSERT_EQ(loaded.network->run(x.data(), outputs), "");
    ASSERT_EQ(outputs.size(), 1u);
    ASSERT_EQ(outputs[0].name, "out");
    if (!byNumpy) {
        const auto reference = references().find(name);
        expected = reference != references().end() ? reference->second(x, dims)
                                                   : opencvForward(bytes, dims, x);
    }
    const std::vector<float>& actual = outputs[0].values;
    ASSERT_EQ(actual.size(), expected.size());
    int wrong = 0;
    for (std::size_t i = 0; i < actual.size(); ++i) {
        const float tolerance = 1e-4f * std::max(1.0f, std::fabs(expected[i]));
        const bool differs = std::fabs(actual[i] - expected[i]) > tolerance ||
                             std::isnan(actual[i]) != std::isnan(expected[i]);
        if (differs && ++wrong <= 3) {
            ADD_FAILURE() << name << " [" << i << "] " << actual[i] << " against " << expected[i];
        }
    }
    EXPECT_EQ(wrong, 0);
}

INSTANTIATE_TEST_SUITE_P(Generated, OperatorGraph, ::testing::ValuesIn(graphNames()),
                         [](const ::testing::TestParamInfo<std::string>& graph) {
                             return graph.param;
                         });

// The operators in each generated graph, by graph name.
std::map<std::string, std::set<std::string>> operatorsByGraph() {
    std::map<std::string, std::set<std::string>> ops;
    for (const std::string& name : graphNames()) {
        const std::vector<char> bytes = bytesOf(name);
        onnx::ModelProto model;
        EXPECT_TRUE(model.ParseFromArray(bytes.data(), static_cast<int>(bytes.size()))) << name;
        for (const auto& node : model.graph().node()) ops[name].insert(node.op_type());
    }
    return ops;
}

std::string lowerCase(std::string s) {
    std::transform(s.begin(), s.end(), s.begin(), ::tolower);
    return s;
}

// Every row of the operator table runs in some generated graph, and every fusable activation
// both alone (eltwise_<op>) and fused into a convolution (conv_fused_<op>).
TEST(OperatorGraphs, CoverEveryRowOfTheOperatorTable) {
    const auto ops = operatorsByGraph();
    auto graphHas = [&](const std::string& graph, const std::string& op) {
        const auto it = ops.find(graph);
        return it != ops.end() && it->second.count(op) != 0;
    };
    for (const OperatorRow& row : operatorTable()) {
        const bool anywhere = std::any_of(ops.begin(), ops.end(), [&](const auto& graph) {
            return !startsWith(graph.first, "unsupported_") && graph.second.count(row.op) != 0;
        });
        EXPECT_TRUE(anywhere) << row.op;
        if (row.activation == nullptr) continue;
        EXPECT_TRUE(graphHas("eltwise_" + lowerCase(row.op), row.op)) << row.op;
        EXPECT_TRUE(graphHas("conv_fused_" + lowerCase(row.op), row.op)) << row.op;
    }
}

// The patterns beyond single operators: fusions, the in-place head concatenation, and
// operators outside the table.
TEST(OperatorGraphs, CoverTheFusedPatternsAndTheFallback) {
    const std::vector<std::string> names = graphNames();
    for (const char* pattern : {"conv_fused_silu", "eltwise_silu", "concat_heads_in_place",
                                "input_scaling_", "unsupported_"}) {
        EXPECT_TRUE(std::any_of(names.begin(), names.end(), [&](const std::string& n) {
            return startsWith(n, pattern);
        })) << pattern;
    }
    // unsupported_lrn holds LRN, which has no row.
    for (const auto& [name, ops] : operatorsByGraph()) {
        if (!startsWith(name, "unsupported_")) continue;
        const auto op = std::find_if(ops.begin(), ops.end(), [&](const std::string& o) {
            return "unsupported_" + lowerCase(o) == name;
        });
        ASSERT_NE(op, ops.end()) << name;
        EXPECT_EQ(operatorRow(*op), nullptr) << *op;
    }
}

TEST(OnednnLoad, BytesThatAreNoModelAreAnErrorNotAnUnsupportedOperator) {
    const char garbage[] = "this is no model";
    const LoadResult loaded = loadNetwork(garbage, sizeof garbage);
    EXPECT_EQ(loaded.network, nullptr);
    EXPECT_TRUE(loaded.unsupportedOperator.empty());
    EXPECT_FALSE(loaded.error.empty());
}

}  // namespace
