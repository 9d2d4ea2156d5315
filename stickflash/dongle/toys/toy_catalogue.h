#pragma once
// Display names and type codes of toys, by advertised name and by model code. The program ships
// with every table empty; entries come from whoever fills the catalogue.
#include <cstdint>
#include <map>
#include <mutex>
#include <string>

namespace kelvora {
namespace sf {

struct ToyModel {
    std::string name;
    std::int32_t type = 0;
};

class ToyCatalogue {
 public:
    // Created on first use, kept until the process ends.
    static ToyCatalogue& Instance();

    // Display name: the first alias (in key order) whose key occurs in the name, else the name.
    std::string Alias(const std::string& name) const;
    // Type code: the first name-type entry whose key occurs in the name, else 0.
    std::int32_t TypeOfName(const std::string& name) const;
    // Model by exact model code, else by the first model-type key occurring in the code, else
    // "Unknown" with type 0.
    ToyModel LookupModel(const std::string& code) const;

    void AddAlias(const std::string& key, const std::string& displayName);
    void AddModelCode(const std::string& code, const std::string& modelName);
    void AddModelType(const std::string& modelName, std::int32_t type);
    void AddNameType(const std::string& key, std::int32_t type);
    void Clear();

 private:
    ToyCatalogue() = default;

    mutable std::mutex mutex_;
    std::map<std::string, std::string> aliases_;
    std::map<std::string, std::string> modelCodes_;
    std::map<std::string, std::int32_t> modelTypes_;
    std::map<std::string, std::int32_t> nameTypes_;
};

}  // namespace sf
}  // namespace kelvora
