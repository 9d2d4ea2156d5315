// Several threads run one compiled network at once, each on its own input: every output must
// equal the one-thread output for that input. The network's weights and primitives are shared;
// activations and scratchpads must not be. Runs take turns, so callers waiting for theirs hold
// no activations: however many call at once, the network keeps one arena.

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "runtime/onednn/network.h"

using framescout::platform::onednn::elementCount;
using framescout::platform::onednn::loadNetwork;
using framescout::platform::onednn::Network;
using framescout::platform::onednn::NetworkOutput;

namespace {

std::vector<float> outputOf(const Network& network, const std::vector<float>& input) {
    std::vector<NetworkOutput> outputs;
    EXPECT_EQ(network.run(input.data(), outputs), "");
    return outputs.empty() ? std::vector<float>{} : outputs[0].values;
}

std::shared_ptr<const Network> concurrencyNetwork() {
    std::ifstream in(FS_CONCURRENCY_MODEL, std::ios::binary);
    const std::vector<char> bytes((std::istreambuf_iterator<char>(in)), {});
    const auto loaded = loadNetwork(bytes.data(), bytes.size());
    EXPECT_NE(loaded.network, nullptr) << loaded.unsupportedOperator << loaded.error;
    return loaded.network;
}

}  // namespace

TEST(OnednnConcurrency, FourThreadsGetTheOneThreadOutputs) {
    const auto loaded = concurrencyNetwork();
    ASSERT_NE(loaded, nullptr);
    const Network& network = *loaded;

    std::vector<std::vector<float>> inputs;
    for (int k = 0; k < 4; ++k) {
        std::vector<float> x(elementCount(network.inputDims()));
        for (std::size_t i = 0; i < x.size(); ++i) x[i] = float((i * (7 + k) + 13 * k) % 256);
        inputs.push_back(std::move(x));
    }
    std::vector<std::vector<float>> expected;
    for (const auto& x : inputs) expected.push_back(outputOf(network, x));
    ASSERT_NE(expected[0], expected[1]);

    constexpr int kRounds = 3;
    std::vector<std::vector<std::vector<float>>> got(inputs.size());
    std::vector<std::thread> threads;
    for (std::size_t t = 0; t < inputs.size(); ++t) {
        threads.emplace_back([&, t] {
            for (int r = 0; r < kRounds; ++r) got[t].push_back(outputOf(network, inputs[t]));
        });
    }
    for (auto& thread : threads) thread.join();
    for (std::size_t t = 0; t < inputs.size(); ++t) {
        for (const auto& output : got[t]) EXPECT_EQ(output, expected[t]) << "thread " << t;
    }
}

TEST(OnednnConcurrency, CallersWaitingForTheirTurnHoldNoArena) {
    const char* turns = std::getenv("FRAMESCOUT_ONEDNN_TURNS");
    if (turns != nullptr && std::string(turns) == "0") GTEST_SKIP() << "runs overlap";
    const auto loaded = concurrencyNetwork();
    ASSERT_NE(loaded, nullptr);
    const Network& network = *loaded;
    EXPECT_EQ(network.arenasHeld(), 0u);

    const std::vector<float> input(elementCount(network.inputDims()), 1.0f);
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([&] {
            for (int r = 0; r < 4; ++r) outputOf(network, input);
        });
    }
    for (auto& thread : threads) thread.join();
    EXPECT_EQ(network.arenasHeld(), 1u);
}
