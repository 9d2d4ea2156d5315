// Arbitrary bytes as a dongle reply: parsing must answer true or false without reading past the
// input, and whatever parses must print as one line of JSON that parses again to the same shape.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "toys/cjson_analyzer.h"
#include "device/command_messages.h"
#include "json/cjson_object.h"
#include "device/device_base.h"
#include "device/split_string.h"
#include "toys/toy_parse.h"

using namespace kelvora::sf;

namespace {

// Aborting makes a broken rule count as a crash, so the fuzzer keeps the input that caused it.
// Unlike assert, it also works in builds with NDEBUG.
void Check(bool condition, const char* what) {
    if (condition) return;
    std::fprintf(stderr, "invariant broken: %s\n", what);
    std::abort();
}

// The printed text with every number replaced by "#": numbers may legitimately change form on a
// second round (a double printed with "%f" comes back as an integer), everything else may not.
std::string Shape(const std::string& printed) {
    std::string shape;
    bool inString = false;
    for (std::size_t i = 0; i < printed.size(); ++i) {
        const char c = printed[i];
        if (inString) {
            shape += c;
            // A backslash takes the following character with it, so an escaped quote does not end
            // the string: in "a\"7" the 7 is still string text and stays as it is.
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
            // A run of minus signs, points and digits gives a single mark: {"a1":-2.50} becomes
            // {"a1":#}. An exponent keeps its letter and plus sign, so 1e+05 becomes #e+#.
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
        // Without the cast, bytes from 0x80 up would be negative where char is signed and would
        // fail the check, though UTF-8 text consists of such bytes outside ASCII.
        Check(static_cast<unsigned char>(c) >= 0x20, "the print is one line without control bytes");
    }
    neb::CJsonObject again;
    Check(again.Parse(printed), "the print parses again");
    Check(Shape(again.ToString()) == Shape(printed), "the reprint has the same shape");
}

void CheckFailure(const neb::CJsonObject& document, const std::string& input) {
    static const std::string kPrefix = "prase json string error at ";
    const std::string& error = document.ErrorText();
    Check(error.compare(0, kPrefix.size(), kPrefix) == 0, "error text starts with its prefix");
    const std::string rest = error.substr(kPrefix.size());
    // c_str() ends at the first zero byte, so the error text is compared with the input up to
    // there only.
    const std::string text(input.c_str());
    // The length test has to come first: with a longer rest the subtraction would wrap and compare
    // would throw out_of_range instead of reporting the broken rule. An empty rest passes.
    Check(rest.size() <= text.size() &&
              text.compare(text.size() - rest.size(), rest.size(), rest) == 0,
          "error text ends with the rest of the input");
    Check(document.ToString().empty(), "a failed parse leaves the document empty");
}

// The values looked up are dropped, since any answer is acceptable here; the calls only have to
// survive arbitrary documents. If data can be fetched, it must pass the same print round trip as
// the whole document.
void ExerciseLookups(const neb::CJsonObject& document) {
    std::int32_t result = 0;
    document.Get("result", result);
    neb::CJsonObject data;
    if (document.Get("data", data)) CheckPrintParsesAgain(data);
    (void)document.GetText("type");
    (void)document.GetText("func");
}

// Builds command messages only; it never reaches a wire.
class OfflineDevice : public DeviceBase {
 public:
    std::int32_t OnWrite(const Message&) override { return -1; }
    std::int32_t OnRead(Message&, std::int32_t) override { return -1; }
    void Close() override {}
    std::int32_t Open() override { return kDongleNotFound; }
    std::int32_t BeginTransfer() override { return 0; }
    std::int32_t EndTransfer() override { return 0; }
};

// The bytes as a toy id: every message stays one framed line whose id reads back unchanged.
void CheckCommandWithId(const std::string& input) {
    OfflineDevice device;
    const std::string id(input.c_str());
    const Message message = device.MakeConnectMessage(input.c_str());
    // The size test also protects the substr below, which drops the zero byte and the two line-end
    // bytes: with fewer than three bytes, message.size() - 3 would wrap.
    Check(message.size() >= 3 && message[0] == '\0', "a message starts with the zero byte");
    Check(message.compare(message.size() - 2, 2, "\r\n") == 0, "a message ends the line");
    const std::string body = message.substr(1, message.size() - 3);
    for (const char c : body) {
        Check(static_cast<unsigned char>(c) >= 0x20, "a message body is one line");
    }
    neb::CJsonObject parsed;
    Check(parsed.Parse(body), "a message body parses");
    Check(parsed.GetText("id") == id, "the id reads back unchanged");
    Check(parsed.GetText("func") == "connect", "the func reads back");

    if (input.size() < 2) return;
    // The first two input bytes also choose the command: code is even and lies between 100 and
    // 610, value between -128 and 127. The bytes 05 FF give code 110 and value -1.
    const auto code = static_cast<std::int32_t>(100 + static_cast<unsigned char>(input[0]) * 2);
    const auto value = static_cast<std::int32_t>(static_cast<signed char>(input[1]));
    const Message command = device.MakeToyCommandMessage(input.c_str(), code, value);
    std::string text;
    // The two sides must differ: the message is empty exactly when ToyCommandText returns false.
    // The same call fills text, which the last check compares with the cmd field.
    Check(command.empty() != ToyCommandText(code, value, text), "unknown codes give no message");
    if (command.empty()) return;
    Check(parsed.Parse(command.substr(1)), "a toy command parses");
    Check(parsed.GetText("cmd") == text && parsed.GetText("id") == id, "a toy command reads back");
}

}  // namespace

// Entry point that libFuzzer calls once per input. The same bytes serve in turn as a JSON
// document, a toy id, a reply to analyse and a list of toy lines. The later checks run even when
// the JSON parse fails, so input that is no JSON still exercises them.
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
    CheckCommandWithId(input);
    const auto analysis = CJsonAnalyzer::Analyze(input);
    Check((analysis != nullptr) == parsed, "a reply is analysed exactly when it parses");
    for (const std::string& line : SplitString(input, "\n")) {
        Check(line.find('\n') == std::string::npos, "split lines hold no separator");
        const auto toy = ParseToy(line);
        // A line may give no toy at all, and a toy that does not come from toy data is held to
        // neither rule. Otherwise name Ab and version 12 must give the full name KVR-Ab12.
        if (toy && toy->IsFromToyData()) {
            Check(!toy->GetId().empty(), "a toy from toy data has an id");
            Check(toy->GetFullName() == "KVR-" + toy->GetName() + toy->GetVersion(),
                  "full name of a toy from toy data");
        }
    }
    return 0;
}
