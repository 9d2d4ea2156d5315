#pragma once
// One toy the dongle knows, as the toy search hands it to its caller.
#include <cstdint>
#include <string>

namespace kelvora {
namespace sf {

class CToyInfo {
 public:
    virtual ~CToyInfo() = default;
    virtual const std::string& GetId() const { return id; }
    virtual const std::string& GetName() const { return name; }
    virtual const std::string& GetFullName() const { return fullName; }
    virtual const std::string& GetVersion() const { return version; }
    virtual std::int32_t GetValue() const { return value; }
    // True when built from a toy data reply, false when from a search reply.
    virtual bool IsFromToyData() const { return fromToyData; }
    virtual std::int32_t GetType() const { return type; }

    std::string id;
    std::string name;
    std::string fullName;
    std::string version;
    bool fromToyData = false;
    std::int32_t value = 0;
    std::int32_t type = 0;  // 0 when the toy catalogue does not know the toy
};

}  // namespace sf
}  // namespace kelvora
