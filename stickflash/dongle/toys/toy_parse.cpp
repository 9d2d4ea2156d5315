/*
 * Turns one reply line into a CToyInfo. ParseToy has CJsonAnalyzer analyse the line and picks the
 * builder by the func code: search replies carry the toy's name directly, while toy data replies
 * carry a packed text that ParseToyData takes apart. Both builders consult the shared
 * ToyCatalogue, and a null result means that the line gave no toy.
 */
#include <algorithm>

#include "toys/cjson_analyzer.h"
#include "device/split_string.h"
#include "toys/toy_catalogue.h"
#include "toys/toy_parse.h"

namespace kelvora {
namespace sf {

namespace {

constexpr char kFullNamePrefix[] = "KVR-";

std::shared_ptr<CToyInfo> ToyFromSearch(const CJsonAnalyzer::Data& data) {
    const ToyCatalogue& catalogue = ToyCatalogue::Instance();
    auto toy = std::make_shared<CToyInfo>();
    toy->id = data.id;
    toy->name = data.name;
    toy->fullName = catalogue.Alias(data.name);
    toy->fromToyData = false;
    // Looked up by the name from the reply, not by the alias set above.
    toy->type = catalogue.TypeOfName(toy->name);
    return toy;
}

std::shared_ptr<CToyInfo> ToyFromToyData(const CJsonAnalyzer::Data& data) {
    std::string text = data.data;
    // Semicolons go before the id check and the split, so that none is left in a piece: "A:12:X1;"
    // becomes "A:12:X1".
    text.erase(std::remove(text.begin(), text.end(), ';'), text.end());
    // A toy data text names the toy it came from; one about another toy is not this toy's.
    if (data.id.empty() || text.find(data.id) == std::string::npos) return nullptr;
    std::string modelName;
    std::string version;
    std::int32_t type = 0;
    if (!ParseToyData(text, modelName, version, type)) return nullptr;
    auto toy = std::make_shared<CToyInfo>();
    toy->id = data.id;
    toy->name = modelName;
    // Model "Foo" with version "12" gives "KVR-Foo12".
    toy->fullName = kFullNamePrefix + modelName + version;
    toy->version = version;
    toy->type = type;
    toy->fromToyData = true;
    return toy;
}

}  // namespace

bool ParseToyData(const std::string& text, std::string& modelName, std::string& version,
                  std::int32_t& type) {
    if (text.empty()) return false;
    const std::vector<std::string> pieces = SplitString(text, ":");
    if (pieces.size() < 3) return false;
    // A code the catalogue does not know still counts as success, as model "Unknown" with type 0.
    // The output arguments are left untouched when false is returned.
    const ToyModel model = ToyCatalogue::Instance().LookupModel(pieces[0]);
    modelName = model.name;
    type = model.type;
    version = pieces[1];
    return true;
}

std::shared_ptr<CToyInfo> ParseToy(const std::string& line) {
    const auto analysis = CJsonAnalyzer::Analyze(line);
    if (!analysis || !analysis->data) return nullptr;
    if (analysis->func == kFuncSearch) return ToyFromSearch(*analysis->data);
    if (analysis->func == kFuncToyData && !analysis->data->data.empty())
        return ToyFromToyData(*analysis->data);
    return nullptr;
}

}  // namespace sf
}  // namespace kelvora
