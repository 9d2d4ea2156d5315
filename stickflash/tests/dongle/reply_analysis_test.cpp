/*
 * Checks how one line of reply text becomes type, func and result codes plus an optional data
 * block. The table test puts many reply shapes through CJsonAnalyzer::Analyze and compares field
 * by field, while the others cover text that gives no analysis at all, the FunctionCode mapping by
 * itself, and several threads analysing at once. Codes that cannot be matched come out as -1,
 * whereas missing numbers come out as 0.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "toys/cjson_analyzer.h"

using namespace kelvora::sf;

namespace {

// One reply with the fields expected from it. The members from id onwards have defaults, so a row
// without data can end at hasData, and in a row with data an omitted field means it must stay
// empty or 0.
struct AnalysisCase {
    const char* name;
    std::string reply;
    int type;
    int func;
    int result;
    bool hasData;
    std::string id = "";
    int status = 0;
    std::string deviceType = "";
    std::string dataText = "";
    std::string toyName = "";
};

}  // namespace

TEST(ReplyAnalysis, TableOfReplies) {
    const AnalysisCase cases[] = {
        {"usb search end", R"({"type":"usb","func":"search","result":206})", 0, 0, 206, false},
        {"toy status",
         R"({"type":"toy","func":"status","result":200,"data":{"id":"ab12","status":202}})", 1, 3,
         200, true, "ab12", 202},
        {"device type", R"({"type":"usb","func":"deviceType","data":{"deviceType":"X"}})", 0, -1, 0,
         true, "", 0, "X"},
        {"usb value in capitals", R"({"type":"USB","func":"search"})", -1, 0, 0, false},
        {"member name in capitals", R"({"TYPE":"usb","Func":"stopSearch","RESULT":200})", 0, 1, 200,
         false},
        {"func value in other case", R"({"type":"toy","func":"Status"})", 1, -1, 0, false},
        {"result as a string", R"({"type":"toy","func":"status","result":"200"})", 1, 3, 0, false},
        {"two lines, first counts",
         "{\"type\":\"usb\",\"func\":\"stopSearch\"}\n{\"type\":\"toy\",\"func\":\"status\","
         "\"result\":200}",
         0, 1, 0, false},
        {"data not an object", R"({"type":"toy","func":"toyData","data":"X:11:ab12;"})", 1, 4, 0,
         true},
        {"toy data", R"({"type":"toy","func":"toyData","data":{"id":"ab12","data":"X:11:ab12;"}})",
         1, 4, 0, true, "ab12", 0, "", "X:11:ab12;"},
        {"search toy",
         R"({"type":"usb","func":"search","result":200,"data":{"id":"cd34","name":"Nora","deviceType":"Y"}})",
         0, 0, 200, true, "cd34", 0, "", "", "Nora"},
        {"usb reply reads only deviceType",
         R"({"type":"usb","func":"connect","data":{"id":"ab12","deviceType":"Z","status":202}})", 0,
         2, 0, true, "", 0, "Z"},
        {"unknown type reads toy fields", R"({"func":"disConnect","data":{"id":"q","status":201}})",
         -1, 6, 0, true, "q", 201},
        {"every func code", R"({"type":"toy","func":"command","result":-5})", 1, 5, -5, false},
        {"not an object", "[1,2]", -1, -1, 0, false},
        {"status not an integer", R"({"type":"toy","data":{"id":"a","status":"202"}})", 1, -1, 0,
         true, "a", 0},
    };
    for (const AnalysisCase& c : cases) {
        SCOPED_TRACE(c.name);
        const auto analysis = CJsonAnalyzer::Analyze(c.reply);
        ASSERT_TRUE(analysis);
        EXPECT_EQ(analysis->type, c.type);
        EXPECT_EQ(analysis->func, c.func);
        // Only a JSON integer counts as a result: 200 is read as 200, but the quoted "200" gives
        // 0, the same as no result at all.
        EXPECT_EQ(analysis->result, c.result);
        // A mismatch has to end the test here, because the checks below dereference data, which is
        // null when the reply has no such member.
        ASSERT_EQ(analysis->data != nullptr, c.hasData);
        if (!c.hasData) continue;
        // Which fields are read depends on type and func. The usb search row gets id and name but
        // not its deviceType "Y", while the usb connect row gets deviceType "Z" and leaves its id
        // empty.
        EXPECT_EQ(analysis->data->id, c.id);
        EXPECT_EQ(analysis->data->status, c.status);
        EXPECT_EQ(analysis->data->deviceType, c.deviceType);
        EXPECT_EQ(analysis->data->data, c.dataText);
        EXPECT_EQ(analysis->data->name, c.toyName);
    }
}

TEST(ReplyAnalysis, NothingForEmptyOrNonJsonText) {
    // These give no analysis at all, unlike "[1,2]" in the table, which is valid JSON and gives
    // -1, -1 and 0.
    for (const std::string text : {"", "abc", "}", "\r\n", "{\"type\":"}) {
        EXPECT_EQ(CJsonAnalyzer::Analyze(text), nullptr) << text;
    }
}

TEST(ReplyAnalysis, FunctionCodesAreExact) {
    const std::pair<const char*, int> table[] = {
        {"search", 0},  {"stopSearch", 1}, {"connect", 2},    {"status", 3},
        {"toyData", 4}, {"command", 5},    {"disConnect", 6}, {"statuss", -1},
        {"Search", -1}, {"", -1},          {"DFU", -1},       {"deviceType", -1},
    };
    for (const auto& entry : table)
        EXPECT_EQ(FunctionCode(entry.first), entry.second) << entry.first;
}

// Each test runs in a process of its own, so this is the first use of the code table.
TEST(ReplyAnalysis, ConcurrentFirstUse) {
    std::atomic<int> wrong{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&wrong] {
            for (int i = 0; i < 200; ++i) {
                const auto a = CJsonAnalyzer::Analyze(R"({"type":"toy","func":"toyData"})");
                // The null check comes first so that a missing analysis is counted instead of
                // dereferenced.
                if (!a || a->func != 4) ++wrong;
            }
        });
    }
    for (auto& thread : threads) thread.join();
    EXPECT_EQ(wrong.load(), 0);
}
