#pragma once
// Platform layer: JSON values and their compact serialisation.

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

namespace framescout::platform {

// Numbers, texts, arrays and dictionaries: what the result JSON needs.
class JsonValue {
 public:
    using Array = std::vector<JsonValue>;
    using Dictionary = std::vector<std::pair<std::string, JsonValue>>;

    static JsonValue integer(std::int64_t v) { return JsonValue(Kind(v)); }
    static JsonValue number(double v) { return JsonValue(Kind(v)); }
    static JsonValue text(std::string v) { return JsonValue(Kind(std::move(v))); }
    static JsonValue array(Array v) { return JsonValue(Kind(std::move(v))); }
    static JsonValue dictionary(Dictionary v) { return JsonValue(Kind(std::move(v))); }

    using Kind = std::variant<std::int64_t, double, std::string, Array, Dictionary>;
    const Kind& kind() const { return kind_; }

 private:
    explicit JsonValue(Kind k) : kind_(std::move(k)) {}
    Kind kind_;
};

// Compact UTF-8 JSON (no whitespace). Invalid UTF-8 in texts is replaced, non-finite numbers
// are written as null; none only when the writer itself fails.
std::optional<std::string> jsonSerialize(const JsonValue& value);

}  // namespace framescout::platform
