#pragma once
// The JSON document of the dongle protocol: parses replies, collects the members of commands
// and prints them as one compact line.
#include <cstdint>
#include <memory>
#include <string>

namespace kelvora {
namespace sf {

namespace neb {

struct JsonValue;

class CJsonObject {
 public:
    CJsonObject();
    virtual ~CJsonObject();
    CJsonObject(const CJsonObject&) = delete;
    CJsonObject& operator=(const CJsonObject&) = delete;

    void Clear();
    // Clears, then parses the first JSON value of the text. False leaves the document empty.
    bool Parse(const std::string& text);
    const std::string& ErrorText() const { return errorText_; }

    // Append a member to the root object, creating it when the document is empty. The text is
    // taken up to its first zero byte.
    bool Add(const std::string& key, const std::string& value);
    bool Add(const std::string& key, std::int64_t value);

    // Compact print of the whole document; the empty text for an empty document.
    std::string ToString() const;
    // Lookups on the root object; keys match without regard to ASCII letter case.
    std::string GetText(const std::string& key) const;
    bool Get(const std::string& key, CJsonObject& target) const;
    bool Get(const std::string& key, std::int32_t& value) const;

 private:
    const JsonValue* Member(const std::string& key) const;
    bool AddMember(std::unique_ptr<JsonValue> member);

    std::unique_ptr<JsonValue> root_;
    std::string errorText_;
};

}  // namespace neb

}  // namespace sf
}  // namespace kelvora
