#pragma once
// Strict JSON reading for the records: a parsed value keeps every member of an object in order,
// repeated keys included, and where each value stands in the text, so that the record readers can
// refuse repeated keys and end every error of the text reader with its line and column.
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

namespace json_read {

struct Position {
    std::size_t line = 0;    // 1-based; 0 when the value did not come from text
    std::size_t column = 0;  // bytes into the line
};

struct Value {
    enum class Type { Null, Boolean, Signed, Unsigned, Float, String, Array, Object };
    Type type = Type::Null;
    bool boolean = false;
    std::int64_t signed_value = 0;
    std::uint64_t unsigned_value = 0;
    double float_value = 0;
    std::string text;  // the string value
    // Array elements, or object member values; `keys` runs parallel to `items` for objects.
    std::vector<Value> items;
    std::vector<std::string> keys;
    std::vector<Position> key_ends;
    Position start;  // the first character of the value
    Position end;    // the last character of the value
};

// Parses one whole JSON text (white space around it allowed); syntax errors name their position.
std::expected<Value, std::string> parse(std::string_view text);

// Containers nested deeper than this are refused by `parse`, and kept without their contents by
// `from_json` and `parse_members`: no record looks that deep, and deeper trees risk the stack.
inline constexpr std::size_t kMaxDepth = 128;

// The same tree built from an already parsed value; it carries no positions.
Value from_json(const nlohmann::json& value);

// The tree of a JSON text as `from_json` would build it from its parsed value, except that every
// member of an object is kept in text order, a repeated key included (a parsed value keeps only
// one of them), so that a record reader can refuse repeated keys. Carries no positions; never
// recurses, so any depth of input is safe.
std::expected<Value, std::string> parse_members(std::string_view text);

// " at line L column C" for a value read from text, nothing for one that was not.
std::string at(const Position& position);

// How a value is named in a mismatch: "integer `5`", "string \"a\"", "null", "map", ...
std::string describe(const Value& value);

// "invalid type: " + describe(value) + ", expected " + expected.
std::string type_mismatch(const Value& value, std::string_view expected);
std::string type_mismatch(const nlohmann::json& value, std::string_view expected);

}  // namespace json_read
