/*
 * Copies a JsonValue tree into an nlohmann ordered_json tree, depth first, then dumps that copy as
 * one string. Dictionary order survives because ordered_json keeps insertion order.
 */
#include "util/json_writer.h"

#include <nlohmann/json.hpp>

namespace framescout::platform {
namespace {

nlohmann::ordered_json toJson(const JsonValue& value) {
    struct Visitor {
        nlohmann::ordered_json operator()(std::int64_t v) const { return v; }
        nlohmann::ordered_json operator()(double v) const { return v; }
        nlohmann::ordered_json operator()(const std::string& v) const { return v; }
        nlohmann::ordered_json operator()(const JsonValue::Array& v) const {
            auto out = nlohmann::ordered_json::array();
            for (const auto& item : v) out.push_back(toJson(item));
            return out;
        }
        nlohmann::ordered_json operator()(const JsonValue::Dictionary& v) const {
            auto out = nlohmann::ordered_json::object();
            // A repeated key keeps its first position but takes the last value: a=1, b=2, a=3
            // gives {"a":3,"b":2}.
            for (const auto& [key, item] : v) out[key] = toJson(item);
            return out;
        }
    };
    return std::visit(Visitor{}, value.kind());
}

}  // namespace

std::optional<std::string> jsonSerialize(const JsonValue& value) {
    try {
        return toJson(value).dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

}  // namespace framescout::platform
