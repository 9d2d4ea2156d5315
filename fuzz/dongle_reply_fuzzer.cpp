// Arbitrary bytes as a dongle reply: parsing must answer true or false without reading past the
// input, and whatever parses must print as one line of JSON that parses again to the same shape.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "cjson_analyzer.h"
#include "cjson_object.h"
#include "device_base.h"
#include "toy_search.h"

namespace {

// Aborting, unlike assert, also works in builds with NDEBUG, and libFuzzer then reports the input
// that led here.
void Check(bool condition, const char* what) {
    if (condition) return;
    std::fprintf(stderr, "invariant broken: %s\n", what);
    std::abort();
}

// The printed text with every number replaced by "#": numbers may legitimately change form on a
// second round (a double printed with "%f" comes back as an integer), everything else may not.
std::string Shape(const std::string& printed) {
    // A small scanner with one state, inside or outside a string, so digits within strings are
    // kept and must match exactly on the second round.
    std::string shape;
    bool inString = false;
    for (std::size_t i = 0; i < printed.size(); ++i) {
        const char c = printed[i];
        if (inString) {
            shape += c;
            // An escape is copied together with the character after it; otherwise the quote in \"
            // would seem to end the string.
            if (c == '\\' && i + 1 < printed.size()) {
                shape += printed[++i];
            } else if (c == '"') {
                inString = false;
            }
            continue;
        }
        if (c == '"') {
            inString = true;
            shape += c;
        } else if (c == '-' || c == '.' || (c >= '0' && c <= '9')) {
            // A run of digits, minus signs and dots becomes a single "#": -1.50 and 2 both give
            // "#". Exponent letters and plus signs are kept, so 1e+05 gives "#e+#".
            if (shape.empty() || shape.back() != '#') shape += '#';
        } else {
            shape += c;
        }
    }
    return shape;
}

void CheckPrintParsesAgain(const neb::CJsonObject& document) {
    const std::string printed = document.ToString();
    Check(!printed.empty(), "a parsed document prints something");
    for (const char c : printed) {
        // Without the cast, bytes from 0x80 up, as in UTF-8 text, would be negative where char is
        // signed and would fail the check.
        Check(static_cast<unsigned char>(c) >= 0x20, "the print is one line without control bytes");
    }
    neb::CJsonObject again;
    Check(again.Parse(printed), "the print parses again");
    // Shapes are compared rather than the prints themselves, so a number may change its form but
    // not its place.
    Check(Shape(again.ToString()) == Shape(printed), "the reprint has the same shape");
}

void CheckFailure(const neb::CJsonObject& document, const std::string& input) {
    static const std::string kPrefix = "prase json string error at ";
    const std::string& error = document.ErrorText();
    Check(error.compare(0, kPrefix.size(), kPrefix) == 0, "error text starts with its prefix");
    // Cannot throw: the check above has already aborted unless the error holds the whole prefix.
    const std::string rest = error.substr(kPrefix.size());
    // Taken through c_str(), the text ends at the first zero byte: the four bytes 'a', 'b', 0, 'c'
    // give "ab", and the reported rest must be a suffix of that.
    const std::string text(input.c_str());
    // The size test has to come first, because a longer rest would make the subtraction wrap and
    // compare throw out_of_range.
    Check(rest.size() <= text.size() &&
              text.compare(text.size() - rest.size(), rest.size(), rest) == 0,
          "error text ends with the rest of the input");
    Check(document.ToString().empty(), "a failed parse leaves the document empty");
}

void ExerciseLookups(const neb::CJsonObject& document) {
    std::int32_t result = 0;
    // The outcome is ignored on purpose: the lookups only have to survive members that are absent
    // or of another type.
    document.Get("result", result);
    neb::CJsonObject data;
    if (document.Get("data", data)) CheckPrintParsesAgain(data);
    (void)document.GetText("type");
    (void)document.GetText("func");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* bytes, std::size_t size) {
    const std::string input(reinterpret_cast<const char*>(bytes), size);
    neb::CJsonObject document;
    const bool parsed = document.Parse(input);
    if (parsed) {
        CheckPrintParsesAgain(document);
        ExerciseLookups(document);
    } else {
        CheckFailure(document, input);
    }
    const auto analysis = CJsonAnalyzer::Analyze(input);
    // Analyze gets the same raw input, so both entry points must agree on what counts as a valid
    // reply.
    Check((analysis != nullptr) == parsed, "a reply is analysed exactly when it parses");
    // Runs for input that failed to parse as well, since a single line may be a valid toy where
    // the whole is not.
    for (const std::string& line : SplitString(input, "\n")) {
        Check(line.find('\n') == std::string::npos, "split lines hold no separator");
        const auto toy = ParseToy(line);
        if (toy && toy->IsFromToyData()) {
            Check(!toy->GetId().empty(), "a toy from toy data has an id");
            Check(toy->GetFullName() == "KVR-" + toy->GetName() + toy->GetVersion(),
                  "full name of a toy from toy data");
        }
    }
    return 0;
}
