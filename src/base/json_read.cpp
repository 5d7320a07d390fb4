/*
 * Parses JSON text into `Value` trees, builds the same trees from nlohmann values, and words the
 * errors that record readers report. `parse` runs a fresh `Parser`: `parse_value` dispatches on
 * the first character to the object, array, string, number or literal readers, passing a nesting
 * depth down. Every byte goes through `advance`, which keeps the line and column that `here` and
 * `fail` report. `parse_members` instead feeds nlohmann's SAX events into `MemberBuilder`, which
 * keeps a stack of pointers to the containers still open. `describe` and `type_mismatch` name
 * values in messages.
 */
#include "base/json_read.hpp"

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <optional>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "base/utf8.hpp"

namespace json_read {
namespace {

class Parser {
public:
    explicit Parser(std::string_view text) : text_(text) {}

    std::expected<Value, std::string> parse_document() {
        skip_space();
        // Empty or all-white-space text stops here, before any value is read.
        if (at_end()) return fail("EOF while parsing a value");
        auto value = parse_value(0);
        if (!value) return value;
        skip_space();
        if (!at_end()) {
            advance();
            return fail("trailing characters");
        }
        return value;
    }

private:
    bool at_end() const { return index_ >= text_.size(); }
    // Callers check `at_end` first; there is no bounds check here.
    char peek() const { return text_[index_]; }

    // A newline sets the column to 0, so once the next line's first byte is consumed the column
    // reads 1. After any byte is consumed, `here()` gives that byte's own 1-based position.
    void advance() {
        if (text_[index_] == '\n') {
            ++line_;
            column_ = 0;
        } else {
            ++column_;
        }
        ++index_;
    }

    Position here() const { return {line_, column_}; }

    // Reports the current line and column, so callers advance past the offending byte first and
    // the message points at it.
    std::unexpected<std::string> fail(std::string_view what) const {
        return std::unexpected(fmt::format("{} at line {} column {}", what, line_, column_));
    }

    void skip_space() {
        while (!at_end() && (peek() == ' ' || peek() == '\t' || peek() == '\n' || peek() == '\r')) advance();
    }

    // `depth` counts the containers around this value; only the array and object readers check it
    // against `kMaxDepth`.
    std::expected<Value, std::string> parse_value(std::size_t depth) {
        if (at_end()) return fail("EOF while parsing a value");
        const char c = peek();
        switch (c) {
            case '{': return parse_object(depth);
            case '[': return parse_array(depth);
            case '"': {
                // The quote is consumed first, so `start` records the opening quote's position and
                // `end` the closing quote's.
                advance();
                Value value;
                value.type = Value::Type::String;
                value.start = here();
                auto text = parse_string_body();
                if (!text) return std::unexpected(text.error());
                value.text = std::move(*text);
                value.end = here();
                return value;
            }
            case 't': return parse_literal("true", Value::Type::Boolean, true);
            case 'f': return parse_literal("false", Value::Type::Boolean, false);
            case 'n': return parse_literal("null", Value::Type::Null, false);
            default:
                if (c == '-' || (c >= '0' && c <= '9')) return parse_number();
                advance();
                return fail("expected value");
        }
    }

    // The caller has only peeked at the first letter, so matching starts at index 1. `flag`
    // matters only for booleans; null carries false. "trux" fails with "expected ident" at the x,
    // and "tru" at the end of the text fails with EOF.
    std::expected<Value, std::string> parse_literal(std::string_view word, Value::Type type, bool flag) {
        Value value;
        value.type = type;
        value.boolean = flag;
        advance();
        value.start = here();
        for (std::size_t i = 1; i < word.size(); ++i) {
            if (at_end()) return fail("EOF while parsing a value");
            if (peek() != word[i]) {
                advance();
                return fail("expected ident");
            }
            advance();
        }
        value.end = here();
        return value;
    }

    // Follows the JSON number grammar: an optional minus, then a single 0 or digits led by 1-9, an
    // optional fraction and an optional exponent. In "01" only "0" is read; the 1 is left for the
    // caller, which then reports it.
    std::expected<Value, std::string> parse_number() {
        const std::size_t begin = index_;
        Value value;
        // Nothing is consumed yet, so the first character's column is one past the current one.
        value.start = {line_, column_ + 1};
        bool integral = true;
        if (peek() == '-') advance();
        // A lone "-" at the end of the text ends here.
        if (at_end()) return fail("EOF while parsing a value");
        if (peek() == '0') {
            advance();
        } else if (peek() >= '1' && peek() <= '9') {
            while (!at_end() && peek() >= '0' && peek() <= '9') advance();
        } else {
            advance();
            return fail("invalid number");
        }
        if (!at_end() && peek() == '.') {
            integral = false;
            advance();
            if (at_end() || peek() < '0' || peek() > '9') {
                if (!at_end()) advance();
                return fail("invalid number");
            }
            while (!at_end() && peek() >= '0' && peek() <= '9') advance();
        }
        if (!at_end() && (peek() == 'e' || peek() == 'E')) {
            integral = false;
            advance();
            if (!at_end() && (peek() == '+' || peek() == '-')) advance();
            if (at_end() || peek() < '0' || peek() > '9') {
                if (!at_end()) advance();
                return fail("invalid number");
            }
            while (!at_end() && peek() >= '0' && peek() <= '9') advance();
        }
        value.end = here();
        const std::string_view digits = text_.substr(begin, index_ - begin);
        // Integers with a minus sign go to int64 and others to uint64. When `from_chars`
        // overflows, the value falls through to `strtod`. For example, "18446744073709551616"
        // (2^64) becomes a Float, and "-0" becomes Signed 0.
        if (integral) {
            if (digits[0] == '-') {
                std::int64_t n = 0;
                const auto r = std::from_chars(digits.data(), digits.data() + digits.size(), n);
                if (r.ec == std::errc() && r.ptr == digits.data() + digits.size()) {
                    value.type = Value::Type::Signed;
                    value.signed_value = n;
                    return value;
                }
            } else {
                std::uint64_t n = 0;
                const auto r = std::from_chars(digits.data(), digits.data() + digits.size(), n);
                if (r.ec == std::errc() && r.ptr == digits.data() + digits.size()) {
                    value.type = Value::Type::Unsigned;
                    value.unsigned_value = n;
                    return value;
                }
            }
        }
        // Fractions, exponents and integers too large for 64 bits become doubles.
        const std::string copy(digits);
        // `strtod` needs a terminated string, and the view is not one, hence the copy.
        const double d = std::strtod(copy.c_str(), nullptr);
        // "1e400" overflows to infinity and is refused; the position is the end of the number.
        if (!std::isfinite(d)) return fail("number out of range");
        value.type = Value::Type::Float;
        value.float_value = d;
        return value;
    }

    // Reads exactly four hex digits. Each is consumed before it is checked, so a bad digit is the
    // one named. "00e9" gives 0xE9.
    std::expected<unsigned, std::string> parse_hex4() {
        unsigned code = 0;
        for (int i = 0; i < 4; ++i) {
            if (at_end()) return fail("EOF while parsing a string");
            const char c = peek();
            advance();
            code <<= 4;
            if (c >= '0' && c <= '9') code |= unsigned(c - '0');
            else if (c >= 'a' && c <= 'f') code |= unsigned(c - 'a' + 10);
            else if (c >= 'A' && c <= 'F') code |= unsigned(c - 'A' + 10);
            else return fail("invalid escape");
        }
        return code;
    }

    // Writes a code point as one to four UTF-8 bytes. For 0xE9: 0xC0|(0xE9>>6) = 0xC3, then
    // 0x80|(0xE9&0x3F) = 0xA9.
    static void append_utf8(std::string& out, unsigned code) {
        if (code < 0x80) {
            out.push_back(char(code));
        } else if (code < 0x800) {
            out.push_back(char(0xC0 | (code >> 6)));
            out.push_back(char(0x80 | (code & 0x3F)));
        } else if (code < 0x10000) {
            out.push_back(char(0xE0 | (code >> 12)));
            out.push_back(char(0x80 | ((code >> 6) & 0x3F)));
            out.push_back(char(0x80 | (code & 0x3F)));
        } else {
            out.push_back(char(0xF0 | (code >> 18)));
            out.push_back(char(0x80 | ((code >> 12) & 0x3F)));
            out.push_back(char(0x80 | ((code >> 6) & 0x3F)));
            out.push_back(char(0x80 | (code & 0x3F)));
        }
    }

    // Length of the UTF-8 sequence starting at `index_`, or 0 when it is not well formed.
    std::size_t utf8_length() const {
        // Rejects a bad lead byte, a truncated sequence, a non-continuation byte, an overlong form
        // (below `minimum`), a surrogate, or anything beyond U+10FFFF. C3 A9 decodes to 0xE9,
        // which is at least 0x80, so the length is 2. C0 80 decodes to 0, below 0x80, so it gives
        // 0.
        const auto b0 = static_cast<unsigned char>(text_[index_]);
        std::size_t length = 0;
        unsigned code = 0;
        unsigned minimum = 0;
        if (b0 < 0x80) return 1;
        if ((b0 & 0xE0) == 0xC0) { length = 2; code = b0 & 0x1F; minimum = 0x80; }
        else if ((b0 & 0xF0) == 0xE0) { length = 3; code = b0 & 0x0F; minimum = 0x800; }
        else if ((b0 & 0xF8) == 0xF0) { length = 4; code = b0 & 0x07; minimum = 0x10000; }
        else return 0;
        if (index_ + length > text_.size()) return 0;
        for (std::size_t i = 1; i < length; ++i) {
            const auto b = static_cast<unsigned char>(text_[index_ + i]);
            if ((b & 0xC0) != 0x80) return 0;
            code = (code << 6) | (b & 0x3F);
        }
        if (code < minimum || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return 0;
        return length;
    }

    // After the opening quote: the string's value, up to and including the closing quote.
    std::expected<std::string, std::string> parse_string_body() {
        // Escapes are decoded into `out`; every other byte is copied unchanged once its UTF-8
        // sequence is checked.
        std::string out;
        for (;;) {
            if (at_end()) return fail("EOF while parsing a string");
            const char c = peek();
            if (c == '"') {
                advance();
                return out;
            }
            // Raw control bytes, including tab and newline, must be written as escapes inside a
            // string.
            if (static_cast<unsigned char>(c) < 0x20) {
                advance();
                return fail("control character (\\u0000-\\u001F) found while parsing a string");
            }
            if (c == '\\') {
                advance();
                if (at_end()) return fail("EOF while parsing a string");
                const char e = peek();
                advance();
                switch (e) {
                    case '"': out.push_back('"'); break;
                    case '\\': out.push_back('\\'); break;
                    case '/': out.push_back('/'); break;
                    case 'b': out.push_back('\b'); break;
                    case 'f': out.push_back('\f'); break;
                    case 'n': out.push_back('\n'); break;
                    case 'r': out.push_back('\r'); break;
                    case 't': out.push_back('\t'); break;
                    case 'u': {
                        auto code = parse_hex4();
                        if (!code) return std::unexpected(code.error());
                        unsigned cp = *code;
                        if (cp >= 0xDC00 && cp <= 0xDFFF) return fail("lone leading surrogate in hex escape");
                        if (cp >= 0xD800 && cp <= 0xDBFF) {
                            // The two bytes are looked at without being consumed, so the error's
                            // column stays at the end of the first escape.
                            if (index_ + 1 >= text_.size() || text_[index_] != '\\' || text_[index_ + 1] != 'u') {
                                return fail("unexpected end of hex escape");
                            }
                            advance();
                            advance();
                            auto low = parse_hex4();
                            if (!low) return std::unexpected(low.error());
                            if (*low < 0xDC00 || *low > 0xDFFF) return fail("lone leading surrogate in hex escape");
                            cp = 0x10000 + ((cp - 0xD800) << 10) + (*low - 0xDC00);
                        }
                        append_utf8(out, cp);
                        break;
                    }
                    default: return fail("invalid escape");
                }
                continue;
            }
            const std::size_t length = utf8_length();
            if (length == 0) {
                advance();
                return fail("invalid unicode code point");
            }
            out.append(text_.substr(index_, length));
            // Advancing once per byte keeps the column a byte count, as `Position` documents.
            for (std::size_t i = 0; i < length; ++i) advance();
        }
    }

    // `start` is the bracket itself. The depth check comes after consuming it, so the error names
    // the bracket. The outermost container has depth 0 and checks 1 > 128, so 128 nested
    // containers pass and the 129th is refused.
    std::expected<Value, std::string> parse_array(std::size_t depth) {
        Value value;
        value.type = Value::Type::Array;
        advance();
        value.start = here();
        if (depth + 1 > kMaxDepth) return fail("recursion limit exceeded");
        skip_space();
        if (at_end()) return fail("EOF while parsing a list");
        if (peek() == ']') {
            advance();
            value.end = here();
            return value;
        }
        for (;;) {
            auto item = parse_value(depth + 1);
            // The innermost error message is passed up unchanged.
            if (!item) return item;
            value.items.push_back(std::move(*item));
            skip_space();
            if (at_end()) return fail("EOF while parsing a list");
            const char c = peek();
            // The separator is consumed before it is judged, so an error names that character.
            advance();
            if (c == ']') break;
            if (c != ',') return fail("expected `,` or `]`");
            skip_space();
            // "[1,]" is refused at the `]`, the character after the comma.
            if (!at_end() && peek() == ']') {
                advance();
                return fail("trailing comma");
            }
        }
        value.end = here();
        return value;
    }

    // Keys and member values are pushed in step, so `keys[i]` belongs to `items[i]`. A repeated
    // key is kept as a second entry, in text order.
    std::expected<Value, std::string> parse_object(std::size_t depth) {
        Value value;
        value.type = Value::Type::Object;
        advance();
        value.start = here();
        if (depth + 1 > kMaxDepth) return fail("recursion limit exceeded");
        skip_space();
        if (at_end()) return fail("EOF while parsing an object");
        if (peek() == '}') {
            advance();
            value.end = here();
            return value;
        }
        for (;;) {
            if (at_end()) return fail("EOF while parsing an object");
            if (peek() != '"') {
                advance();
                return fail("key must be a string");
            }
            advance();
            auto key = parse_string_body();
            if (!key) return std::unexpected(key.error());
            value.keys.push_back(std::move(*key));
            // Taken right after the closing quote, so it is that quote's position.
            value.key_ends.push_back(here());
            skip_space();
            if (at_end()) return fail("EOF while parsing an object");
            if (peek() != ':') {
                advance();
                return fail("expected `:`");
            }
            advance();
            skip_space();
            auto member = parse_value(depth + 1);
            if (!member) return member;
            value.items.push_back(std::move(*member));
            skip_space();
            if (at_end()) return fail("EOF while parsing an object");
            const char c = peek();
            advance();
            if (c == '}') break;
            if (c != ',') return fail("expected `,` or `}`");
            skip_space();
            if (!at_end() && peek() == '}') {
                advance();
                return fail("trailing comma");
            }
        }
        value.end = here();
        return value;
    }

    // Only a view: the caller's text must outlive `parse`. The decoded strings in the result are
    // owned copies.
    std::string_view text_;
    std::size_t index_ = 0;
    std::size_t line_ = 1;
    std::size_t column_ = 0;
};

// fmt's shortest form prints 1000.0 as "1000", so ".0" is added. "1e+300" has an exponent and is
// left alone. "nan" and "inf" both contain 'n' and are also left alone.
std::string float_text(double value) {
    // Whole numbers keep a ".0" so that 1e3 reads back as a floating point value in messages.
    std::string text = fmt::format("{}", value);
    if (text.find_first_of(".eEn") == std::string::npos) text += ".0";
    return text;
}

// Debug-style quoting of a string in messages: quotes, backslashes and controls escaped.
std::string quote_for_message(std::string_view value) {
    // A string can be megabytes long; the message shows its start.
    const std::string text = utf8::clip(value);
    // `clip` runs before escaping, so any escapes it adds are not cut.
    std::string out = "\"";
    for (const char c : text) {
        switch (c) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
            default:
                if (static_cast<unsigned char>(c) < 0x20) out += fmt::format("\\u{{{:x}}}", int(c));
                else out.push_back(c);
        }
    }
    out += "\"";
    return out;
}

}  // namespace

// A new parser for each call, so no position carries over between texts.
std::expected<Value, std::string> parse(std::string_view text) { return Parser(text).parse_document(); }

namespace {

// Containers nested deeper than the text reader allows keep their type but not their contents:
// no record looks that deep, and copying them recursively could exhaust the stack.
Value from_json_at(const nlohmann::json& json, std::size_t depth);

}  // namespace

Value from_json(const nlohmann::json& json) { return from_json_at(json, 0); }

namespace {

// `depth` is the node's own nesting. A container at depth 128 (the 129th level) keeps its type
// with no items, which matches where `MemberBuilder` stops.
Value from_json_at(const nlohmann::json& json, std::size_t depth) {
    Value value;
    const bool copy_contents = depth < kMaxDepth;
    switch (json.type()) {
        case nlohmann::json::value_t::null:
        // A discarded value is treated as null.
        case nlohmann::json::value_t::discarded: value.type = Value::Type::Null; break;
        case nlohmann::json::value_t::boolean:
            value.type = Value::Type::Boolean;
            value.boolean = json.get<bool>();
            break;
        // A non-negative integer becomes Unsigned, as the text parser makes it, so that 5 is the
        // same Value whichever way it was read. `signed_value` keeps the number as well.
        case nlohmann::json::value_t::number_integer:
            value.type = Value::Type::Signed;
            value.signed_value = json.get<std::int64_t>();
            if (value.signed_value >= 0) {
                value.type = Value::Type::Unsigned;
                value.unsigned_value = std::uint64_t(value.signed_value);
            }
            break;
        case nlohmann::json::value_t::number_unsigned:
            value.type = Value::Type::Unsigned;
            value.unsigned_value = json.get<std::uint64_t>();
            break;
        case nlohmann::json::value_t::number_float:
            value.type = Value::Type::Float;
            value.float_value = json.get<double>();
            break;
        case nlohmann::json::value_t::string:
            value.type = Value::Type::String;
            value.text = json.get<std::string>();
            break;
        // Binary data becomes an empty Array, because `is_array` is false for it.
        case nlohmann::json::value_t::binary:
        case nlohmann::json::value_t::array:
            value.type = Value::Type::Array;
            if (json.is_array() && copy_contents) {
                for (const auto& item : json) value.items.push_back(from_json_at(item, depth + 1));
            }
            break;
        case nlohmann::json::value_t::object:
            value.type = Value::Type::Object;
            if (!copy_contents) break;
            for (const auto& [key, item] : json.items()) {
                value.keys.push_back(key);
                value.key_ends.push_back({});
                value.items.push_back(from_json_at(item, depth + 1));
            }
            break;
    }
    return value;
}

}  // namespace

namespace {

// Builds the tree from the parser's events with an explicit stack of open containers.
class MemberBuilder {
public:
    using json = nlohmann::json;

    // A default `Value` is already Null.
    bool null() { return add(Value{}); }
    bool boolean(bool flag) {
        Value value;
        value.type = Value::Type::Boolean;
        value.boolean = flag;
        return add(std::move(value));
    }
    // The same Signed/Unsigned split as `from_json_at`, so both trees agree.
    bool number_integer(json::number_integer_t n) {
        Value value;
        value.type = n >= 0 ? Value::Type::Unsigned : Value::Type::Signed;
        value.signed_value = n;
        if (n >= 0) value.unsigned_value = static_cast<std::uint64_t>(n);
        return add(std::move(value));
    }
    bool number_unsigned(json::number_unsigned_t n) {
        Value value;
        value.type = Value::Type::Unsigned;
        value.unsigned_value = n;
        return add(std::move(value));
    }
    // The number's source text is ignored; only the double is kept.
    bool number_float(json::number_float_t d, const json::string_t&) {
        Value value;
        value.type = Value::Type::Float;
        value.float_value = d;
        return add(std::move(value));
    }
    // The string is moved out of the parser's buffer rather than copied.
    bool string(json::string_t& text) {
        Value value;
        value.type = Value::Type::String;
        value.text = std::move(text);
        return add(std::move(value));
    }
    bool binary(json::binary_t&) {
        Value value;
        value.type = Value::Type::Array;
        return add(std::move(value));
    }
    // The element count hint is not used.
    bool start_object(std::size_t) { return open(Value::Type::Object); }
    bool start_array(std::size_t) { return open(Value::Type::Array); }
    bool end_object() { return close(); }
    bool end_array() { return close(); }
    // The key is held until the next value is placed. Inside a skipped container it is dropped.
    bool key(json::string_t& name) {
        if (skipped_ == 0) pending_key_ = std::move(name);
        return true;
    }
    // Returning false ends `sax_parse`. The message is kept for `result`.
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& error) {
        error_ = error.what();
        return false;
    }

    // Called once `sax_parse` has returned. On success the tree is moved out of `root_`.
    std::expected<Value, std::string> result() {
        if (error_) return std::unexpected(*error_);
        return std::move(root_);
    }

private:
    // Places a finished value in the open container (or as the root); nothing while skipping.
    Value* place(Value value) {
        // Returns where the value now lives, so `open` can push it. Pointers on `open_` stay valid
        // because a container only gains items while it is the innermost open one. A push may move
        // its earlier items, but only the last item can be open, and it is pushed after the push.
        if (skipped_ > 0) return nullptr;
        if (open_.empty()) {
            root_ = std::move(value);
            return &root_;
        }
        Value& parent = *open_.back();
        if (parent.type == Value::Type::Object) {
            // The key is moved out, leaving `pending_key_` empty for the next member.
            parent.keys.push_back(std::move(pending_key_));
            parent.key_ends.push_back({});
        }
        parent.items.push_back(std::move(value));
        return &parent.items.back();
    }
    bool add(Value value) {
        place(std::move(value));
        return true;
    }
    bool open(Value::Type type) {
        // With 128 containers open, the 129th is placed empty with its type, and `skipped_` starts
        // counting. Deeper ones are counted but not placed. Every start event thus has a matching
        // close.
        if (skipped_ > 0 || open_.size() >= kMaxDepth) {
            // Kept as its type alone (at the limit) or not at all (beyond it).
            if (skipped_ == 0) {
                Value value;
                value.type = type;
                place(std::move(value));
            }
            ++skipped_;
            return true;
        }
        Value value;
        value.type = type;
        open_.push_back(place(std::move(value)));
        return true;
    }
    bool close() {
        // Until the skipped containers are closed, no real container is popped. The balance relies
        // on nlohmann sending matched start and end events.
        if (skipped_ > 0) --skipped_;
        else open_.pop_back();
        return true;
    }

    // Holds a scalar root directly; as a container it is the first entry on `open_`.
    Value root_;
    std::vector<Value*> open_;  // the containers being filled, outermost first
    std::size_t skipped_ = 0;   // open containers beyond the depth limit
    // The key read most recently, not yet paired with a value.
    std::string pending_key_;
    // Set only by `parse_error`; it decides what `result` returns.
    std::optional<std::string> error_;
};

}  // namespace

// Errors, including trailing text, arrive through `parse_error`, so the return value of
// `sax_parse` is not needed.
std::expected<Value, std::string> parse_members(std::string_view text) {
    MemberBuilder builder;
    nlohmann::json::sax_parse(text, &builder);
    return builder.result();
}

std::string at(const Position& position) {
    if (position.line == 0) return {};
    return fmt::format(" at line {} column {}", position.line, position.column);
}

// Scalars show their value. Containers are named only, without their contents.
std::string describe(const Value& value) {
    switch (value.type) {
        case Value::Type::Null: return "null";
        case Value::Type::Boolean: return fmt::format("boolean `{}`", value.boolean ? "true" : "false");
        case Value::Type::Signed: return fmt::format("integer `{}`", value.signed_value);
        case Value::Type::Unsigned: return fmt::format("integer `{}`", value.unsigned_value);
        case Value::Type::Float: return fmt::format("floating point `{}`", float_text(value.float_value));
        case Value::Type::String: return "string " + quote_for_message(value.text);
        case Value::Type::Array: return "sequence";
        case Value::Type::Object: return "map";
    }
    // Reached only for a `type` outside the listed cases.
    return "value";
}

std::string type_mismatch(const Value& value, std::string_view expected) {
    return "invalid type: " + describe(value) + ", expected " + std::string(expected);
}

// Arrays and objects are named straight away instead of being converted by `from_json`, which
// would copy every member.
std::string type_mismatch(const nlohmann::json& value, std::string_view expected) {
    // Containers are described without their contents, so there is no need to copy them.
    if (value.is_array()) return "invalid type: sequence, expected " + std::string(expected);
    if (value.is_object()) return "invalid type: map, expected " + std::string(expected);
    // Scalars are cheap to convert, so they reuse the `Value` wording.
    return type_mismatch(from_json(value), expected);
}

}  // namespace json_read
