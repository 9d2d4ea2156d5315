/*
 * Keeps four tables behind one mutex and answers name and model lookups from them. Alias and
 * TypeOfName search by substring through FirstKeyIn, while LookupModel tries the whole model code
 * before it falls back to substrings. Lookups and changes hold the mutex for their whole body, and
 * results are returned by value, so they stay valid when the tables change later.
 */
#include "toys/toy_catalogue.h"

namespace kelvora {
namespace sf {

namespace {

std::string Lower(std::string text) {
    for (char& c : text) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return text;
}

// The first entry, in key order, whose lower-cased key occurs in the lower-cased text.
template <typename Map>
typename Map::const_iterator FirstKeyIn(const Map& table, const std::string& lowered) {
    // Key order decides, not match length: with the keys "ab" and "abc", the text "xabc" yields
    // "ab". An empty key occurs in every text.
    for (auto it = table.begin(); it != table.end(); ++it) {
        if (lowered.find(Lower(it->first)) != std::string::npos) return it;
    }
    return table.end();
}

constexpr char kUnknownModel[] = "Unknown";

}  // namespace

ToyCatalogue& ToyCatalogue::Instance() {
    static ToyCatalogue catalogue;
    return catalogue;
}

std::string ToyCatalogue::Alias(const std::string& name) const {
    // The mutex is not recursive, so a method holding it must not call another one that locks it.
    std::lock_guard<std::mutex> lock(mutex_);
    const auto it = FirstKeyIn(aliases_, Lower(name));
    return it == aliases_.end() ? name : it->second;
}

std::int32_t ToyCatalogue::TypeOfName(const std::string& name) const {
    std::lock_guard<std::mutex> lock(mutex_);
    const auto it = FirstKeyIn(nameTypes_, Lower(name));
    return it == nameTypes_.end() ? 0 : it->second;
}

ToyModel ToyCatalogue::LookupModel(const std::string& code) const {
    std::lock_guard<std::mutex> lock(mutex_);
    const std::string lowered = Lower(code);
    // The search uses the lower-cased code while AddModelCode stores codes as given, so a code has
    // to be added in lower case to match here.
    const auto exact = modelCodes_.find(lowered);
    if (exact != modelCodes_.end()) {
        // A model without a type entry still yields its name, with type 0.
        const auto type = modelTypes_.find(exact->second);
        return {exact->second, type == modelTypes_.end() ? 0 : type->second};
    }
    const auto partial = FirstKeyIn(modelTypes_, lowered);
    if (partial != modelTypes_.end()) return {partial->first, partial->second};
    return {kUnknownModel, 0};
}

void ToyCatalogue::AddAlias(const std::string& key, const std::string& displayName) {
    std::lock_guard<std::mutex> lock(mutex_);
    // Adding a key again replaces its earlier entry.
    aliases_[key] = displayName;
}

void ToyCatalogue::AddModelCode(const std::string& code, const std::string& modelName) {
    std::lock_guard<std::mutex> lock(mutex_);
    modelCodes_[code] = modelName;
}

void ToyCatalogue::AddModelType(const std::string& modelName, std::int32_t type) {
    std::lock_guard<std::mutex> lock(mutex_);
    modelTypes_[modelName] = type;
}

void ToyCatalogue::AddNameType(const std::string& key, std::int32_t type) {
    std::lock_guard<std::mutex> lock(mutex_);
    nameTypes_[key] = type;
}

void ToyCatalogue::Clear() {
    std::lock_guard<std::mutex> lock(mutex_);
    aliases_.clear();
    modelCodes_.clear();
    modelTypes_.clear();
    nameTypes_.clear();
}

}  // namespace sf
}  // namespace kelvora
