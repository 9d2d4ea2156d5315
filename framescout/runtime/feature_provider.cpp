/*
 * Holds named values behind shared pointers: a lookup hands out shared ownership without copying
 * the value, which therefore stays valid after the provider is gone.
 */
#include "runtime/feature_provider.h"

namespace framescout::platform {

DictionaryFeatureProvider::DictionaryFeatureProvider(std::map<std::string, FeatureValue> features) {
    for (auto& [name, value] : features) {
        // The map was taken by value, so its values can be moved out; the keys are const and are
        // copied.
        features_.emplace(name, std::make_shared<const FeatureValue>(std::move(value)));
    }
}

std::set<std::string> DictionaryFeatureProvider::featureNames() const {
    std::set<std::string> names;
    for (const auto& entry : features_) names.insert(entry.first);
    return names;
}

std::shared_ptr<const FeatureValue> DictionaryFeatureProvider::featureValue(
    const std::string& name) const {
    const auto it = features_.find(name);
    return it == features_.end() ? nullptr : it->second;
}

}  // namespace framescout::platform
