/*
 * Reads the first JSON value of a text into a tree of JsonValue nodes by recursive descent. One
 * cursor moves through the text; ParseValue chooses the reader by what stands there, and arrays
 * and objects call it again for their contents. The first failure records the cursor and returns
 * false through all callers up to Run, which drops the partial tree and reports the offset.
 * Whatever follows the first value is not examined.
 */
#include "json/json_parser.h"

#include <cmath>
#include <cstring>
#include <limits>

namespace kelvora {
namespace sf {

namespace neb {
namespace {

bool IsDigit(char c) {
    return c >= '0' && c <= '9';
}

// Gives -1 for a character that is no hexadecimal digit, which ReadHex4 takes as a failure.
int HexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// The first byte tells the length, and each following byte carries six bits: U+20AC becomes E2 82
// AC, from 0x2, 0x02 and 0x2C.
void AppendUtf8(std::uint32_t code, std::string& out) {
    if (code < 0x80) {
        out += static_cast<char>(code);
    } else if (code < 0x800) {
        out += static_cast<char>(0xC0 | (code >> 6));
        out += static_cast<char>(0x80 | (code & 0x3F));
    } else if (code < 0x10000) {
        out += static_cast<char>(0xE0 | (code >> 12));
        out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (code & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (code >> 18));
        out += static_cast<char>(0x80 | ((code >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (code & 0x3F));
    }
}

// Integers of 2^64 or more clamp to the largest unsigned value.
void AccumulateExact(std::uint64_t& whole, bool& overflow, int digit) {
    constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
    // Tests before multiplying, since the product itself could wrap. With whole at
    // 1844674407370955161 a digit 5 still fits and gives exactly 2^64 - 1, while a digit 6 sets
    // the flag. Once set, the flag stays, so later digits cannot restart the count.
    if (overflow || whole > (kMax - static_cast<std::uint64_t>(digit)) / 10) {
        overflow = true;
        return;
    }
    whole = whole * 10 + static_cast<std::uint64_t>(digit);
}

// Past this the power of ten is zero or infinite anyway; clamping keeps the sum from overflowing.
constexpr long long kExponentClamp = 100000;

class Parser {
 public:
    // Only pointers into the text are kept, so the string must outlive the parser. strlen puts the
    // end at the first zero byte, even if the string is longer.
    explicit Parser(const std::string& text)
        : begin_(text.data()), cur_(text.data()), end_(text.data() + std::strlen(text.c_str())) {}

    JsonParseResult Run() {
        JsonParseResult result;
        SkipBlanks();
        auto root = std::make_unique<JsonValue>();
        if (ParseValue(*root, 0)) {
            result.root = std::move(root);
        } else {
            result.failedAt = static_cast<std::size_t>(failedAt_ - begin_);
        }
        return result;
    }

 private:
    // Called where the fault is noticed; callers only pass the false on, so the recorded position
    // is that of the innermost reader.
    bool Fail() {
        failedAt_ = cur_;
        return false;
    }
    bool AtEnd() const { return cur_ >= end_; }
    // The zero returned at the end matches no token, which lets the readers compare the next
    // character without a bounds check of their own.
    char Peek() const { return AtEnd() ? '\0' : *cur_; }
    // Every byte from 1 to 32 counts as blank, so other control characters are skipped along with
    // space, tab and line ends.
    void SkipBlanks() {
        while (!AtEnd() && static_cast<unsigned char>(*cur_) >= 1 &&
               static_cast<unsigned char>(*cur_) <= 32)
            ++cur_;
    }
    bool StartsWith(const char* literal) const {
        const std::size_t length = std::strlen(literal);
        // The length is compared first so that memcmp does not read past the end.
        return static_cast<std::size_t>(end_ - cur_) >= length &&
               std::memcmp(cur_, literal, length) == 0;
    }

    // Expects the cursor on the value itself, as the callers skip blanks beforehand. Literals
    // match as prefixes: in [nullx] the null is read, and the x then fails the array's check for a
    // closing bracket. Only containers raise the depth, so an outermost array or object has depth
    // 1.
    bool ParseValue(JsonValue& value, int depth) {
        if (StartsWith("null")) return Literal(value, JsonKind::Null, 4);
        if (StartsWith("false")) return Literal(value, JsonKind::False, 5);
        if (StartsWith("true")) {
            value.integer = 1;
            return Literal(value, JsonKind::True, 4);
        }
        const char c = Peek();
        if (c == '"') return ParseString(value.text) && (value.kind = JsonKind::String, true);
        if (c == '-' || IsDigit(c)) return ParseNumber(value);
        if (c == '[') return ParseArray(value, depth + 1);
        if (c == '{') return ParseObject(value, depth + 1);
        return Fail();
    }

    bool Literal(JsonValue& value, JsonKind kind, std::size_t length) {
        value.kind = kind;
        cur_ += length;
        return true;
    }

    // Builds the value twice, as a double and as an exact 64-bit count, and decides at the end
    // which kind it is.
    bool ParseNumber(JsonValue& value) {
        bool negative = false;
        if (Peek() == '-') {
            negative = true;
            ++cur_;
        }
        if (Peek() == '0') ++cur_;
        double n = 0.0;
        // Integers are also counted exactly, so that values beyond 2^53 come back unchanged.
        std::uint64_t whole = 0;
        bool wholeOverflow = false;
        if (Peek() >= '1' && Peek() <= '9') {
            do {
                const int digit = *cur_++ - '0';
                n = n * 10.0 + digit;
                AccumulateExact(whole, wholeOverflow, digit);
            } while (IsDigit(Peek()));
        }
        long long scale = 0;
        // A point belongs to the number only with a digit behind it; otherwise it stays at the
        // cursor for the caller to judge.
        if (Peek() == '.' && cur_ + 1 < end_ && IsDigit(cur_[1])) {
            ++cur_;
            do {
                // Fraction digits extend the same number, and scale counts how far the point has
                // to move back. 12.5e1 gives n = 125, scale -1 and exponent 1, hence 125 times
                // 10^0.
                n = n * 10.0 + (*cur_++ - '0');
                if (scale > -kExponentClamp) --scale;
            } while (IsDigit(Peek()));
        }
        long long exponent = 0;
        if (Peek() == 'e' || Peek() == 'E') {
            ++cur_;
            int sign = 1;
            if (Peek() == '+') {
                ++cur_;
            } else if (Peek() == '-') {
                sign = -1;
                ++cur_;
            }
            while (IsDigit(Peek())) {
                // Digits past the clamp are still consumed, or they would be taken for the text
                // after the number. The last step starts below 100000, so the exponent stays under
                // a million.
                if (exponent < kExponentClamp) exponent = exponent * 10 + (*cur_ - '0');
                ++cur_;
            }
            exponent *= sign;
        }
        // Any fraction digit makes the number a Double, even in 1.0, whereas 1e0 remains an
        // Integer because its exponent is zero.
        if (scale == 0 && exponent == 0) {
            const std::uint64_t magnitude =
                wholeOverflow ? std::numeric_limits<std::uint64_t>::max() : whole;
            value.kind = JsonKind::Integer;
            value.isSigned = negative;
            // The sign is applied in unsigned arithmetic, where wrapping is defined: for -5, 0 - 5
            // gives 2^64 - 5, which converts to -5. Positive values from 2^63 on are stored as the
            // same 64 bits and look negative in integer; isSigned being false tells them apart.
            value.integer = static_cast<std::int64_t>(negative ? 0 - magnitude : magnitude);
            value.number = negative ? -n : n;
        } else {
            value.kind = JsonKind::Double;
            const double magnitude = n * std::pow(10.0, static_cast<double>(scale + exponent));
            value.number = negative ? -magnitude : magnitude;
        }
        return true;
    }

    // Reads exactly four hexadecimal digits after "\u"; anything less is refused.
    bool ReadHex4(std::uint32_t& code) {
        if (end_ - cur_ < 4) return Fail();
        code = 0;
        for (int i = 0; i < 4; ++i) {
            const int digit = HexDigit(cur_[i]);
            if (digit < 0) return Fail();
            code = code * 16 + static_cast<std::uint32_t>(digit);
        }
        // The cursor moves only after all four digits are accepted, so a refused escape is
        // reported at its first digit position.
        cur_ += 4;
        return true;
    }

    // Turns the digits of one escape, or of a surrogate pair written as two, into UTF-8. Surrogate
    // halves without a partner add nothing to the text and are no error.
    bool ParseUnicodeEscape(std::string& out) {
        std::uint32_t code = 0;
        if (!ReadHex4(code)) return false;
        if (code >= 0xD800 && code <= 0xDBFF) {
            std::uint32_t low = 0;
            const char* afterHigh = cur_;
            if (StartsWith("\\u")) {
                cur_ += 2;
                if (!ReadHex4(low)) return false;
                if (low < 0xDC00 || low > 0xDFFF) {
                    // Not a pair: the high half is dropped, the next escape is read on its own.
                    cur_ = afterHigh;
                    return true;
                }
                // Each half gives ten bits: for D83D and DE00 these are 0x3D and 0x200, which
                // combine to 0xF600, and adding 0x10000 gives U+1F600.
                code = 0x10000 + (((code & 0x3FF) << 10) | (low & 0x3FF));
                AppendUtf8(code, out);
            }
            // Also reached when no escape follows a high half, which is then dropped.
            return true;
        }
        // An escaped zero is left out, so no escape can put a zero byte into the text.
        if (code == 0 || (code >= 0xDC00 && code <= 0xDFFF)) return true;
        AppendUtf8(code, out);
        return true;
    }

    // Needs the cursor on the opening quote and appends to out. Bytes other than a backslash or
    // the closing quote are copied unchanged, including UTF-8 sequences and raw control
    // characters.
    bool ParseString(std::string& out) {
        ++cur_;  // opening quote
        while (!AtEnd() && *cur_ != '"') {
            if (*cur_ != '\\') {
                out += *cur_++;
                continue;
            }
            ++cur_;
            if (AtEnd()) return Fail();
            const char escaped = *cur_++;
            switch (escaped) {
                case 'b':
                    out += '\b';
                    break;
                case 'f':
                    out += '\f';
                    break;
                case 'n':
                    out += '\n';
                    break;
                case 'r':
                    out += '\r';
                    break;
                case 't':
                    out += '\t';
                    break;
                case 'u':
                    if (!ParseUnicodeEscape(out)) return false;
                    break;
                // Quote, slash and backslash stand for themselves, and so does any letter without
                // a meaning of its own: \q gives q.
                default:
                    out += escaped;
                    break;
            }
        }
        if (AtEnd()) return Fail();
        ++cur_;  // closing quote
        return true;
    }

    bool ParseArray(JsonValue& value, int depth) {
        // Bounds the recursion, and with it the stack that a deeply nested text can use. A depth
        // equal to the limit is still accepted.
        if (depth > kMaxJsonNesting) return Fail();
        value.kind = JsonKind::Array;
        ++cur_;
        SkipBlanks();
        // The empty array is handled before the loop because the loop demands a value; for the
        // same reason [1,] fails at the bracket after the comma.
        if (Peek() == ']') {
            ++cur_;
            return true;
        }
        do {
            SkipBlanks();
            auto item = std::make_unique<JsonValue>();
            if (!ParseValue(*item, depth)) return false;
            value.children.push_back(std::move(item));
            SkipBlanks();
        } while (Peek() == ',' && (++cur_, true));
        if (Peek() != ']') return Fail();
        ++cur_;
        return true;
    }

    // Reads one key and its value into a single node, as JsonValue holds both. The node joins the
    // object only when complete, and a repeated key is kept as a further child in text order.
    bool ParseMember(JsonValue& object, int depth) {
        SkipBlanks();
        if (Peek() != '"') return Fail();
        auto member = std::make_unique<JsonValue>();
        if (!ParseString(member->key)) return false;
        SkipBlanks();
        if (Peek() != ':') return Fail();
        ++cur_;
        SkipBlanks();
        if (!ParseValue(*member, depth)) return false;
        object.children.push_back(std::move(member));
        // ParseObject looks for a comma or brace right after this call, so the blanks must be gone
        // by then.
        SkipBlanks();
        return true;
    }

    bool ParseObject(JsonValue& value, int depth) {
        if (depth > kMaxJsonNesting) return Fail();
        value.kind = JsonKind::Object;
        ++cur_;
        SkipBlanks();
        if (Peek() == '}') {
            ++cur_;
            return true;
        }
        do {
            if (!ParseMember(value, depth)) return false;
        } while (Peek() == ',' && (++cur_, true));
        if (Peek() != '}') return Fail();
        ++cur_;
        return true;
    }

    const char* begin_;
    const char* cur_;
    const char* end_;
    // Set by Fail alone and read by Run only after a failure, so the null is not used in the
    // subtraction there.
    const char* failedAt_ = nullptr;
};

}  // namespace

JsonParseResult ParseJson(const std::string& text) {
    return Parser(text).Run();
}

}  // namespace neb

}  // namespace sf
}  // namespace kelvora
