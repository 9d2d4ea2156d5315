#pragma once
// Platform layer: named feature values, as a model's inputs and outputs travel.

#include <map>
#include <memory>
#include <set>
#include <string>
#include <variant>

#include "runtime/multi_array.h"
#include "runtime/pixel_buffer.h"

namespace framescout::platform {

using FeatureValue = std::variant<PixelBuffer, MultiArray>;

class FeatureProvider {
 public:
    virtual ~FeatureProvider() = default;
    virtual std::set<std::string> featureNames() const = 0;
    // Null when the provider has no feature of that name.
    virtual std::shared_ptr<const FeatureValue> featureValue(const std::string& name) const = 0;
};

class DictionaryFeatureProvider : public FeatureProvider {
 public:
    explicit DictionaryFeatureProvider(std::map<std::string, FeatureValue> features);
    std::set<std::string> featureNames() const override;
    std::shared_ptr<const FeatureValue> featureValue(const std::string& name) const override;

 private:
    std::map<std::string, std::shared_ptr<const FeatureValue>> features_;
};

using ProviderPtr = std::shared_ptr<const FeatureProvider>;

}  // namespace framescout::platform
