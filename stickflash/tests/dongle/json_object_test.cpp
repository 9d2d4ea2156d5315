/*
 * Checks a JSON document through its public calls: it is built with Add or filled by Parse, then
 * read by name with GetText and Get or printed with ToString. Many cases parse a text and compare
 * the reprint, which shows what the parser normalises, drops or refuses. Failed calls are judged
 * by their return value together with ErrorText, which for a parse quotes the input from the point
 * where it stopped. Lookups ignore case and return the first match.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <cctype>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "json/cjson_object.h"
#include "json/json_parser.h"

using namespace kelvora::sf;

using neb::CJsonObject;

namespace {

// A non-fatal check is used because gtest's ASSERT macros cannot stand in a function that returns
// a value. After a failed parse the function goes on and returns an empty string.
std::string Reprint(const std::string& text) {
    CJsonObject document;
    EXPECT_TRUE(document.Parse(text)) << text << " -> " << document.ErrorText();
    return document.ToString();
}

}  // namespace

// A new document has no root, so it prints nothing rather than "{}". The first Add creates the
// object.
TEST(JsonObject, EmptyDocumentPrintsNothingAndAddKeepsOrder) {
    CJsonObject document;
    EXPECT_EQ(document.ToString(), "");
    EXPECT_TRUE(document.Add("type", "usb"));
    EXPECT_TRUE(document.Add("func", "search"));
    EXPECT_TRUE(document.Add("eager", 1));
    EXPECT_EQ(document.ToString(), R"({"type":"usb","func":"search","eager":1})");
}

TEST(JsonObject, AddKeepsDuplicatesAndLookupFindsTheFirst) {
    CJsonObject document;
    document.Add("id", "first");
    document.Add("ID", "second");
    EXPECT_EQ(document.ToString(), R"({"id":"first","ID":"second"})");
    // Both names match "Id" when case is ignored; the earlier one wins.
    EXPECT_EQ(document.GetText("Id"), "first");
}

TEST(JsonObject, AddStopsTextAtZeroByte) {
    CJsonObject document;
    // The length 5 carries the zero byte into the argument, so the cut after "ab" is made by Add
    // and not by the literal.
    document.Add("id", std::string("ab\0cd", 5));
    EXPECT_EQ(document.ToString(), R"({"id":"ab"})");
}

TEST(JsonObject, AddNegativeAndWideIntegers) {
    CJsonObject document;
    document.Add("a", std::int64_t{-7});
    // 5000000000 does not fit in 32 bits and would come out changed if it were narrowed on the
    // way.
    document.Add("b", std::int64_t{5000000000});
    EXPECT_EQ(document.ToString(), R"({"a":-7,"b":5000000000})");
}

// A refused Add sets the error text and leaves the array as it was.
TEST(JsonObject, AddRefusedWhenRootIsNotAnObject) {
    CJsonObject document;
    ASSERT_TRUE(document.Parse("[1,2]"));
    EXPECT_FALSE(document.Add("type", "usb"));
    EXPECT_EQ(document.ErrorText(), "not a json object! json array?");
    EXPECT_EQ(document.ToString(), "[1,2]");
}

struct RoundTrip {
    const char* input;
    const char* printed;
};

// The input with every byte outside printable ASCII written as \xNN.
void PrintTo(const RoundTrip& c, std::ostream* os) {
    for (const char* p = c.input; *p != '\0'; ++p) {
        // Plain char may be signed, which would make bytes from 0x80 up negative and break both
        // the range test and the hexadecimal output.
        const auto byte = static_cast<unsigned char>(*p);
        if (byte >= 0x20 && byte < 0x7F) {
            *os << *p;
        } else {
            char hex[8];
            std::snprintf(hex, sizeof hex, "\\x%02X", byte);
            *os << hex;
        }
    }
}

// The case's index, then the letters and digits of its input ("3_9223372036854775808"), with
// brackets and braces spelled out and bytes beyond ASCII in hexadecimal.
std::string ReprintName(const ::testing::TestParamInfo<RoundTrip>& info) {
    // The index keeps names unique even where inputs differ only in punctuation, and gtest needs
    // unique names made of letters, digits and underscores. For "12.50" at index 9, the point sets
    // gap again and the result is "9_12_50".
    std::string name = std::to_string(info.index);
    bool gap = true;
    for (const char* p = info.param.input; *p != '\0'; ++p) {
        const auto byte = static_cast<unsigned char>(*p);
        std::string word;
        if (std::isalnum(byte) != 0) {
            if (gap) name += '_';
            gap = false;
            name += *p;
            continue;
        }
        if (*p == '[') word = "array";
        if (*p == '{') word = "object";
        if (byte >= 0x7F) {
            char hex[8];
            std::snprintf(hex, sizeof hex, "x%02X", byte);
            word = hex;
        }
        // Only opening brackets and high bytes have a word; other punctuation just separates.
        // "[[],{}]" at index 3 becomes "3_array_array_object".
        if (!word.empty()) name += "_" + word;
        gap = true;
    }
    return name;
}

class JsonReprint : public ::testing::TestWithParam<RoundTrip> {};

TEST_P(JsonReprint, PrintsAsExpected) {
    EXPECT_EQ(Reprint(GetParam().input), GetParam().printed);
}

// Integers up to 64 bits stay exact, including 9007199254740993, which a double cannot hold, and
// larger ones stop at the highest unsigned value. Fractions print six decimals, while a real
// number with a whole value prints as an integer, so 3.0 gives 3. Leading zeros are accepted, and
// a number too large for a double prints as null.
INSTANTIATE_TEST_SUITE_P(
    Numbers, JsonReprint,
    ::testing::Values(RoundTrip{"4294967296", "4294967296"}, RoundTrip{"4294967295", "4294967295"},
                      RoundTrip{"9223372036854775808", "9223372036854775808"},
                      RoundTrip{"18446744073709551615", "18446744073709551615"},
                      RoundTrip{"9007199254740993", "9007199254740993"},
                      RoundTrip{"-9223372036854775808", "-9223372036854775808"},
                      RoundTrip{"100000000000000000000000", "18446744073709551615"},  // clamped
                      RoundTrip{"-5", "-5"}, RoundTrip{"-0", "0"}, RoundTrip{"12.50", "12.500000"},
                      RoundTrip{"3.0", "3"}, RoundTrip{"5e0", "5"}, RoundTrip{"25e-1", "2.500000"},
                      RoundTrip{"1E+2", "100"}, RoundTrip{"0123", "123"}, RoundTrip{"00", "0"},
                      RoundTrip{"7.", "7"}, RoundTrip{"-1.5", "-1.500000"},
                      RoundTrip{"1e999", "null"}, RoundTrip{"-1e999", "null"}),
    ReprintName);

// Parsing ends with the first complete value and ignores what follows. A successful Parse
// therefore does not prove that the whole text was JSON.
INSTANTIATE_TEST_SUITE_P(
    Structures, JsonReprint,
    ::testing::Values(RoundTrip{" \t\r\n{ \"a\" : [ 1 , true , null , false ] }",
                                R"({"a":[1,true,null,false]})"},
                      RoundTrip{"[]", "[]"}, RoundTrip{"{}", "{}"}, RoundTrip{"[[],{}]", "[[],{}]"},
                      RoundTrip{"\"x\"", "\"x\""}, RoundTrip{"truex", "true"},
                      RoundTrip{"{\"a\":1}\r\n{\"b\":2}", R"({"a":1})"},
                      RoundTrip{"{\"a\":1}garbage", R"({"a":1})"}),
    ReprintName);

// A valid surrogate pair becomes one four-byte character: D83D and DE00 give U+1F600. A lone half
// is dropped and the text after it stays, as does text after an escaped zero. Unknown escapes lose
// their backslash, slashes print bare, and raw high bytes pass through even when they are not
// valid UTF-8.
INSTANTIATE_TEST_SUITE_P(Strings, JsonReprint,
                         ::testing::Values(RoundTrip{R"("a\nb\u0001c/d")", R"("a\nb\u0001c/d")"},
                                           RoundTrip{R"("\"\\\/\b\f\r\t")", R"("\"\\/\b\f\r\t")"},
                                           RoundTrip{R"("\q")", R"("q")"},
                                           RoundTrip{R"("\u0000x")", R"("x")"},
                                           RoundTrip{R"("\u00e9")", "\"\xC3\xA9\""},
                                           RoundTrip{R"("\u20ac")", "\"\xE2\x82\xAC\""},
                                           RoundTrip{R"("\ud83d\ude00")", "\"\xF0\x9F\x98\x80\""},
                                           RoundTrip{R"("\ud840\udc00")", "\"\xF0\xA0\x80\x80\""},
                                           RoundTrip{R"("\ude00z")", R"("z")"},
                                           RoundTrip{R"("\ud83dz")", R"("z")"},
                                           RoundTrip{R"("\ud83d\u0041")", R"("A")"},
                                           RoundTrip{"\"\x7f\xff\"", "\"\x7f\xff\""}),
                         ReprintName);

TEST(JsonObject, ParseFailureNamesTheRestOfTheText) {
    struct Case {
        std::string input;
        std::string rest;
    };
    const Case cases[] = {
        {R"({"a":})", "}"},
        {R"({"a" 1})", "1}"},
        {R"({a:1})", "a:1}"},
        {R"([1,2)", ""},
        {R"([1 2])", "2]"},
        {"nul", "nul"},
        {"", ""},
        {"   ", ""},
        {"\"abc", ""},
        {"\"ab\\", ""},
        {R"("\u12)", "12"},
        {R"("\u12g4")", "12g4\""},
        {"{\"a\":1,}", "}"},
    };
    for (const Case& c : cases) {
        CJsonObject document;
        // Gives the document old content, so the empty print below proves that a failed Parse
        // discards it.
        document.Add("left", "over");
        EXPECT_FALSE(document.Parse(c.input)) << c.input;
        EXPECT_EQ(document.ErrorText(), "prase json string error at " + c.rest) << c.input;
        EXPECT_EQ(document.ToString(), "") << c.input;
    }
}

TEST(JsonObject, ZeroByteEndsTheText) {
    CJsonObject document;
    // The nine bytes include a zero right after the colon. The text ends there, so the value is
    // missing and nothing remains to quote.
    EXPECT_FALSE(document.Parse(std::string("{\"a\":\0 1}", 9)));
    EXPECT_EQ(document.ErrorText(), "prase json string error at ");
    EXPECT_TRUE(document.Parse(std::string("[1]\0garbage", 11)));
}

// Success does not clear the text, so only the result of Parse tells whether the latest call
// failed.
TEST(JsonObject, ErrorTextSurvivesLaterSuccess) {
    CJsonObject document;
    EXPECT_FALSE(document.Parse("x"));
    EXPECT_TRUE(document.Parse("{}"));
    EXPECT_EQ(document.ErrorText(), "prase json string error at x");
}

TEST(JsonObject, NestingLimit) {
    const int limit = neb::kMaxJsonNesting;
    const std::string deepest = std::string(limit, '[') + std::string(limit, ']');
    EXPECT_EQ(Reprint(deepest), deepest);

    const std::string tooDeep = std::string(limit + 1, '[') + std::string(limit + 1, ']');
    CJsonObject document;
    EXPECT_FALSE(document.Parse(tooDeep));
    // The error points at the first bracket beyond the limit. With a limit of 3, "[[[[]]]]" would
    // be reported from "[]]]]".
    EXPECT_EQ(document.ErrorText(), "prase json string error at " + tooDeep.substr(limit));

    // Far past any stack: must fail cleanly rather than recurse without bound.
    std::string hostile;
    // Each round opens an object and an array, 400000 levels in all, so both kinds have to count
    // towards the limit.
    for (int i = 0; i < 200000; ++i) hostile += "{\"a\":[";
    EXPECT_FALSE(document.Parse(hostile));
}

TEST(JsonObject, GetTextByKind) {
    CJsonObject document;
    ASSERT_TRUE(document.Parse(
        R"({"s":"v\"q","i":-12,"u":4294967296,"d":2.5,"tiny":1e-7,"big":2e9,"t":true,)"
        R"("f":false,"n":null,"arr":[1],"obj":{"x":1},"Result":"200"})"));
    // Null, arrays, objects and missing names all give an empty string, so GetText cannot tell
    // them apart. Very small and very large real numbers switch to exponent form.
    const std::pair<const char*, const char*> cases[] = {
        {"s", "v\"q"},
        {"i", "-12"},
        {"u", "4294967296"},
        {"d", "2.500000"},
        {"tiny", "1.000000e-07"},
        {"big", "2.000000e+09"},
        {"t", "true"},
        {"f", "false"},
        {"n", ""},
        {"arr", ""},
        {"obj", ""},
        {"missing", ""},
        {"RESULT", "200"},
    };
    for (const auto& c : cases) EXPECT_EQ(document.GetText(c.first), c.second) << c.first;

    CJsonObject array;
    ASSERT_TRUE(array.Parse(R"([{"a":1}])"));
    EXPECT_EQ(array.GetText("a"), "");
}

TEST(JsonObject, GetTextOfLargeDoubleUsesExponent) {
    CJsonObject document;
    ASSERT_TRUE(document.Parse(R"({"big":2.5e10,"mid":-3.25})"));
    EXPECT_EQ(document.GetText("big"), "2.500000e+10");
    EXPECT_EQ(document.GetText("mid"), "-3.250000");
}

// A refused Get leaves the output alone, which is why value is still -1 after four failures. Text
// is not converted, not even "200". A wide integer is accepted and cut: 4294967298 is 2^32 + 2, so
// 2 arrives with a true result.
TEST(JsonObject, GetIntegerOnlyForIntegerMembers) {
    CJsonObject document;
    ASSERT_TRUE(
        document.Parse(R"({"Result":200,"text":"200","real":2.5,"flag":true,"wide":4294967298})"));
    std::int32_t value = -1;
    EXPECT_TRUE(document.Get("result", value));
    EXPECT_EQ(value, 200);
    value = -1;
    EXPECT_FALSE(document.Get("text", value));
    EXPECT_FALSE(document.Get("real", value));
    EXPECT_FALSE(document.Get("flag", value));
    EXPECT_FALSE(document.Get("missing", value));
    EXPECT_EQ(value, -1);
    EXPECT_TRUE(document.Get("wide", value));
    EXPECT_EQ(value, 2);  // low 32 bits
}

TEST(JsonObject, GetSubDocumentIsADeepCopyThroughPrint) {
    CJsonObject reply;
    ASSERT_TRUE(reply.Parse(R"({"data":{"id":"ab12","status":202,"r":1.0},"list":[1,2],"s":"x"})"));
    CJsonObject data;
    ASSERT_TRUE(reply.Get("DATA", data));
    EXPECT_EQ(data.ToString(), R"({"id":"ab12","status":202,"r":1})");
    // Emptying the source must not affect the part taken from it, so the copy may outlive the
    // reply.
    reply.Clear();
    EXPECT_EQ(data.GetText("id"), "ab12");

    ASSERT_TRUE(CJsonObject().Parse("{}"));
    CJsonObject list;
    CJsonObject source;
    ASSERT_TRUE(source.Parse(R"({"list":[1,2],"s":"x"})"));
    EXPECT_TRUE(source.Get("list", list));
    EXPECT_EQ(list.ToString(), "[1,2]");
    // Any kind of member can become the root of the new document, a plain string included.
    CJsonObject scalar;
    EXPECT_TRUE(source.Get("s", scalar));
    EXPECT_EQ(scalar.ToString(), "\"x\"");

    CJsonObject untouched;
    // A missing name must leave the target's own content in place.
    untouched.Add("keep", "me");
    EXPECT_FALSE(source.Get("missing", untouched));
    EXPECT_EQ(untouched.ToString(), R"({"keep":"me"})");
}

TEST(JsonObject, ClearEmptiesTheDocument) {
    CJsonObject document;
    ASSERT_TRUE(document.Parse(R"({"a":1})"));
    // Afterwards the document behaves like a new one: it prints nothing, finds nothing and accepts
    // Add again.
    document.Clear();
    EXPECT_EQ(document.ToString(), "");
    EXPECT_EQ(document.GetText("a"), "");
    EXPECT_TRUE(document.Add("b", "2"));
    EXPECT_EQ(document.ToString(), R"({"b":"2"})");
}

// Each thread fails at its own offset and with its own rest: thread 2 has 14 blanks and 5 more
// characters before "bad2}". An error position shared between threads would sooner or later quote
// another thread's text.
TEST(JsonObject, FailuresOnDifferentThreadsKeepTheirOwnPosition) {
    std::atomic<int> wrong{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        // The loop variable is captured by value because it changes while the threads run. The
        // counter is shared by reference and has to be atomic.
        threads.emplace_back([t, &wrong] {
            const std::string rest = "bad" + std::to_string(t) + "}";
            const std::string text = std::string(t * 7, ' ') + "{\"k\":" + rest;
            for (int i = 0; i < 2000; ++i) {
                CJsonObject document;
                // Parse must run first, since ErrorText is only meaningful here after it has
                // failed.
                if (document.Parse(text) ||
                    document.ErrorText() != "prase json string error at " + rest)
                    ++wrong;
            }
        });
    }
    // All threads have to finish before the count is read and before the counter they refer to
    // goes out of scope.
    for (auto& thread : threads) thread.join();
    EXPECT_EQ(wrong.load(), 0);
}
