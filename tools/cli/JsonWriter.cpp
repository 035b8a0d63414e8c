/*
 * Builds JSON text by appending: a member's comma, escaped key and colon come from _key, then its
 * value, and the outer braces or brackets are added only by str(). Nested objects and arrays go in
 * as finished text, so later changes to them don't reach the parent. A key given twice is written
 * twice.
 */
#include "tools/cli/JsonWriter.h"

#include "tools/cli/Info.h"

#include <charconv>
#include <cmath>

namespace EnsembleCli {

std::string jsonNumber(double value)
{
    if (!std::isfinite(value))
        return "";
    // The longest shortest form of a double has 24 characters, as in -2.2250738585072014e-308, so
    // the conversion can't run out of room.
    char text[32];
    const auto result = std::to_chars(text, text + sizeof text, value);
    return std::string(text, result.ptr);
}

void JsonObject::_string(std::string_view utf8)
{
    // Written where it goes, in the room its longest form takes.
    const std::size_t at = _members.size();
    // For "abc" this adds 20 bytes, of which the literal takes 5; the second resize drops the
    // other 15.
    _members.resize(at + jsonStringRoom(utf8.size()));
    _members.resize(static_cast<std::size_t>(writeJsonString(_members.data() + at, utf8) - _members.data()));
}

void JsonObject::_key(std::string_view key)
{
    if (!_members.empty())
        _members += ',';
    _string(key);
    _members += ':';
}

JsonObject& JsonObject::text(std::string_view key, std::string_view utf8)
{
    _key(key);
    _string(utf8);
    return *this;
}

JsonObject& JsonObject::number(std::string_view key, double value)
{
    // Converted before the key is written, or a skipped number would leave a key without a value.
    const std::string written = jsonNumber(value);
    if (written.empty())
        return *this;
    _key(key);
    _members += written;
    return *this;
}

JsonObject& JsonObject::integer(std::string_view key, long long value)
{
    _key(key);
    _members += std::to_string(value);
    return *this;
}

JsonObject& JsonObject::count(std::string_view key, std::uint64_t value)
{
    _key(key);
    _members += std::to_string(value);
    return *this;
}

JsonObject& JsonObject::boolean(std::string_view key, bool value)
{
    _key(key);
    _members += value ? "true" : "false";
    return *this;
}

JsonObject& JsonObject::object(std::string_view key, const JsonObject& value)
{
    _key(key);
    _members += value.str();
    return *this;
}

JsonObject& JsonObject::array(std::string_view key, const JsonArray& value)
{
    _key(key);
    _members += value.str();
    return *this;
}

JsonObject& JsonObject::null(std::string_view key)
{
    _key(key);
    _members += "null";
    return *this;
}

JsonArray& JsonArray::add(const JsonObject& item)
{
    // Even an empty item adds "{}", so only the first finds this empty.
    if (!_items.empty())
        _items += ',';
    _items += item.str();
    return *this;
}

} // namespace EnsembleCli
