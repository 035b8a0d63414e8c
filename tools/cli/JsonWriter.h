#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace EnsembleCli {

class JsonArray;

// The commands' JSON writer: an object built member by member (the load's
// lines are written in place with the same string writer). Strings are
// escaped by writeJsonString; numbers are written in full (the shortest text
// that reads back as the same double); a number JSON cannot hold (not
// finite) is left out with its key.
class JsonObject {
public:
    JsonObject& text(std::string_view key, std::string_view utf8);
    JsonObject& number(std::string_view key, double value);
    JsonObject& integer(std::string_view key, long long value);
    // A size or count, never negative.
    JsonObject& count(std::string_view key, std::uint64_t value);
    JsonObject& boolean(std::string_view key, bool value);
    JsonObject& object(std::string_view key, const JsonObject& value);
    JsonObject& array(std::string_view key, const JsonArray& value);
    JsonObject& null(std::string_view key);
    // The object's text, without a line end.
    std::string str() const { return "{" + _members + "}"; }
    bool empty() const { return _members.empty(); }

private:
    void _key(std::string_view key);
    void _string(std::string_view utf8);
    std::string _members;
};

// An array of objects, built item by item.
class JsonArray {
public:
    JsonArray& add(const JsonObject& item);
    std::string str() const { return "[" + _items + "]"; }

private:
    std::string _items;
};

// A number as JSON writes it: the shortest round-trip form; "" when it is
// not finite.
std::string jsonNumber(double value);

} // namespace EnsembleCli
