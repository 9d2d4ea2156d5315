/*
 * Turns a JsonValue tree into text by recursion: PrintJson picks the form from the node's kind,
 * and PrintChildren calls it back for each array item or object member. Output is appended to one
 * string owned by the caller, so text already in it stays. JsonValueAsText is a separate route for
 * a single value: it gives strings without quotes or escapes and shares IntegerText with the JSON
 * output.
 */
#include "json/json_printer.h"

#include <cfloat>
#include <cinttypes>
#include <cmath>
#include <cstdio>

namespace kelvora {
namespace sf {

namespace neb {
namespace {

// Runs snprintf twice: the first call only measures, the second writes into a buffer with one
// extra byte for the terminating zero, which the final resize cuts off. A formatting error or an
// empty result gives an empty string.
template <typename... Args>
std::string Format(const char* format, Args... args) {
    const int length = std::snprintf(nullptr, 0, format, args...);
    if (length <= 0) return std::string();
    std::string out(static_cast<std::size_t>(length) + 1, '\0');
    std::snprintf(&out[0], out.size(), format, args...);
    out.resize(static_cast<std::size_t>(length));
    return out;
}

// The same 64 bits print differently by the flag: an integer of -1 gives -1 when isSigned is set
// and 18446744073709551615 when it is not.
std::string IntegerText(const JsonValue& value) {
    if (value.isSigned) return Format("%lld", static_cast<long long>(value.integer));
    const auto magnitude = static_cast<std::uint64_t>(value.integer);
    if (magnitude > 0xFFFFFFFFull)
        return Format("%llu", static_cast<unsigned long long>(magnitude));
    return Format("%u", static_cast<unsigned>(magnitude));
}

// Infinity and NaN have no JSON form; they print as null so that the text stays parseable.
std::string DoubleText(double number) {
    if (!std::isfinite(number)) return "null";
    // A whole number prints without decimals, so 3.0 becomes 3, while 2.5 becomes 2.500000.
    if (std::fabs(std::floor(number) - number) <= DBL_EPSILON) return Format("%.0f", number);
    return Format("%f", number);
}

void PrintChildren(const JsonValue& value, std::string& out) {
    const bool isObject = value.kind == JsonKind::Object;
    out += isObject ? '{' : '[';
    bool first = true;
    for (const auto& child : value.children) {
        if (!first) out += ',';
        first = false;
        if (isObject) {
            PrintJsonString(child->key, out);
            out += ':';
        }
        PrintJson(*child, out);
    }
    out += isObject ? '}' : ']';
}

}  // namespace

void PrintJsonString(const std::string& text, std::string& out) {
    out += '"';
    for (const char c : text) {
        // Without the unsigned cast, bytes from 0x80 up would be negative where char is signed and
        // would pass the control-character test below. With it, UTF-8 text goes through unchanged.
        const auto byte = static_cast<unsigned char>(c);
        switch (c) {
            case '"':
                out += "\\\"";
                break;
            case '\\':
                out += "\\\\";
                break;
            case '\b':
                out += "\\b";
                break;
            case '\f':
                out += "\\f";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\r':
                out += "\\r";
                break;
            case '\t':
                out += "\\t";
                break;
            default:
                if (byte < 0x20) {
                    out += Format("\\u%04x", static_cast<unsigned>(byte));
                } else {
                    out += c;
                }
        }
    }
    out += '"';
}

void PrintJson(const JsonValue& value, std::string& out) {
    switch (value.kind) {
        case JsonKind::False:
            out += "false";
            break;
        case JsonKind::True:
            out += "true";
            break;
        case JsonKind::Null:
            out += "null";
            break;
        case JsonKind::Integer:
            out += IntegerText(value);
            break;
        case JsonKind::Double:
            out += DoubleText(value.number);
            break;
        case JsonKind::String:
            PrintJsonString(value.text, out);
            break;
        case JsonKind::Array:
        case JsonKind::Object:
            PrintChildren(value, out);
            break;
    }
}

std::string JsonValueAsText(const JsonValue& value) {
    switch (value.kind) {
        case JsonKind::String:
            return value.text;
        case JsonKind::Integer:
            return IntegerText(value);
        case JsonKind::Double: {
            const double magnitude = std::fabs(value.number);
            // Zero also lies below the lower bound and prints as 0.000000e+00; 2.5 gives 2.500000
            // and 2.5e9 gives 2.500000e+09.
            return Format(magnitude < 1.0e-6 || magnitude > 1.0e9 ? "%e" : "%f", value.number);
        }
        case JsonKind::True:
            return "true";
        case JsonKind::False:
            return "false";
        default:
            // Null, arrays and objects end up here, so a caller cannot tell them from an empty
            // string node.
            return std::string();
    }
}

}  // namespace neb

}  // namespace sf
}  // namespace kelvora
