/*
 * Owns one JSON tree, fills it by parsing or by adding members, and prints it back as text. Parse
 * replaces the tree, Add appends to it and creates the root object when there is none, and the
 * lookups go through Member, which finds nothing in an empty document. errorText_ keeps its last
 * message even after a later success, so it says something only about a call that has just failed.
 */
#include "json/cjson_object.h"

#include <new>

#include "json/json_parser.h"
#include "json/json_printer.h"
#include "json/json_value.h"

namespace kelvora {
namespace sf {

namespace neb {
namespace {

const char kParseErrorPrefix[] = "prase json string error at ";
const char kNoRootError[] = "json data is null!";
const char kNotObjectError[] = "not a json object! json array?";

std::string UpToZeroByte(const std::string& text) {
    return std::string(text.c_str());
}

}  // namespace

CJsonObject::CJsonObject() = default;
CJsonObject::~CJsonObject() = default;

void CJsonObject::Clear() {
    root_.reset();
}

bool CJsonObject::Parse(const std::string& text) {
    Clear();
    try {
        JsonParseResult parsed = ParseJson(text);
        if (parsed.root) {
            root_ = std::move(parsed.root);
            return true;
        }
        // The parser also stops at the first zero byte, so the offset lies within the shortened
        // text and substr cannot throw. For {1} parsing fails at offset 1, and the message ends in
        // "1}".
        errorText_ = kParseErrorPrefix + UpToZeroByte(text).substr(parsed.failedAt);
    } catch (const std::bad_alloc&) {
        errorText_ = kNoRootError;
    }
    return false;
}

// The pointer leads into the tree and is valid only until the document is cleared, parsed again or
// destroyed.
const JsonValue* CJsonObject::Member(const std::string& key) const {
    return root_ ? FindMember(*root_, key) : nullptr;
}

bool CJsonObject::AddMember(std::unique_ptr<JsonValue> member) {
    if (!root_) {
        try {
            root_ = std::make_unique<JsonValue>();
        } catch (const std::bad_alloc&) {
            errorText_ = kNoRootError;
            return false;
        }
        root_->kind = JsonKind::Object;
    }
    // A document parsed from an array, a string or a number has no members to append to and is
    // left as it was.
    if (root_->kind != JsonKind::Object) {
        errorText_ = kNotObjectError;
        return false;
    }
    // The key is copied first because the move below leaves member null. Existing keys are not
    // checked, so adding a key again appends a second child.
    const std::string key = member->key;
    root_->children.push_back(std::move(member));
    return Member(key) != nullptr;
}

bool CJsonObject::Add(const std::string& key, const std::string& value) {
    try {
        auto member = std::make_unique<JsonValue>();
        member->kind = JsonKind::String;
        member->text = UpToZeroByte(value);
        member->key = UpToZeroByte(key);
        return AddMember(std::move(member));
    } catch (const std::bad_alloc&) {
        return false;
    }
}

bool CJsonObject::Add(const std::string& key, std::int64_t value) {
    try {
        auto member = std::make_unique<JsonValue>();
        member->kind = JsonKind::Integer;
        member->isSigned = true;
        member->integer = value;
        // Both forms are filled: the integer is exact, while the double rounds values beyond 2^53.
        member->number = static_cast<double>(value);
        member->key = UpToZeroByte(key);
        return AddMember(std::move(member));
    } catch (const std::bad_alloc&) {
        return false;
    }
}

std::string CJsonObject::ToString() const {
    if (!root_) return std::string();
    try {
        std::string out;
        PrintJson(*root_, out);
        return out;
    } catch (const std::bad_alloc&) {
        return std::string();
    }
}

std::string CJsonObject::GetText(const std::string& key) const {
    const JsonValue* member = Member(key);
    return member ? JsonValueAsText(*member) : std::string();
}

// False with target untouched means that the key is missing. Otherwise target loses its old
// content, and since printing ends before Parse clears it, a document can even be replaced by its
// own member.
bool CJsonObject::Get(const std::string& key, CJsonObject& target) const {
    const JsonValue* member = Member(key);
    if (!member) return false;
    // The copy goes through the printed text, so it follows the printing rules exactly.
    std::string printed;
    PrintJson(*member, printed);
    return target.Parse(printed);
}

bool CJsonObject::Get(const std::string& key, std::int32_t& value) const {
    const JsonValue* member = Member(key);
    // Only numbers written without fraction or power of ten count: 1.0 and 1e3 are parsed as
    // Double and refused here. On false, value keeps what it held.
    if (!member || member->kind != JsonKind::Integer) return false;
    value = static_cast<std::int32_t>(member->integer);
    return true;
}

}  // namespace neb

}  // namespace sf
}  // namespace kelvora
