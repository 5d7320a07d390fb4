/*
 * Rewrites a JSON text into a compact, canonical form while checking that it is one complete,
 * well-formed value. A single Reader walks the text once by recursive descent, with pos_ as the
 * one cursor all its methods share. value looks at the next character and hands off to object,
 * array, string, literal or number, each of which consumes its token and appends its rewritten
 * form to the output. Whitespace is dropped, strings are decoded and then encoded again, numbers
 * are copied as written, and object members are buffered so they can be sorted. Any failure
 * returns false all the way up, and normalize_json_document then gives none.
 */
#include "db/json_document.hpp"

#include <algorithm>
#include <utility>
#include <vector>

#include "base/json_writer.hpp"
#include "db/text.hpp"

namespace db {
namespace {

// Deeper documents than this are not taken apart (the cell falls back to its text), so a hostile
// document cannot exhaust a pool thread's stack.
constexpr int kMaxDepth = 512;

class Reader {
public:
    explicit Reader(std::string_view text) : text_(text) {}

    // Whitespace is allowed before and after the value, but anything else left over fails the
    // whole document; for example, "1 2" and "{}x" both fail.
    bool document(std::string& out) {
        skip_space();
        if (!value(out, 0)) return false;
        skip_space();
        return pos_ == text_.size();
    }

private:
    void skip_space() {
        while (pos_ < text_.size()) {
            const char c = text_[pos_];
            if (c != ' ' && c != '\t' && c != '\n' && c != '\r') break;
            ++pos_;
        }
    }

    // Only the exact lowercase word matches, so "tru" and "True" fail. The end of the word is not
    // checked here: "nullx" copies "null", and the stray "x" then fails in document or at the
    // caller's separator check.
    bool literal(std::string& out, std::string_view word) {
        if (text_.substr(pos_, word.size()) != word) return false;
        out.append(word);
        pos_ += word.size();
        return true;
    }

    static bool is_digit(char c) { return c >= '0' && c <= '9'; }

    // Copies the number's text exactly as it stands, once it has proved to be a JSON number.
    bool number(std::string& out) {
        // Follows the JSON number grammar: an optional minus; a lone 0 or a run of digits with no
        // leading zero; an optional fraction with at least one digit; and an optional exponent
        // with an optional sign and at least one digit. "1.", "1e", "+1" and ".5" fail here, while
        // "01" reads as "0" and then fails on the leftover "1".
        const std::size_t start = pos_;
        if (pos_ < text_.size() && text_[pos_] == '-') ++pos_;
        if (pos_ >= text_.size()) return false;
        if (text_[pos_] == '0') {
            ++pos_;
        } else if (is_digit(text_[pos_])) {
            while (pos_ < text_.size() && is_digit(text_[pos_])) ++pos_;
        } else {
            return false;
        }
        if (pos_ < text_.size() && text_[pos_] == '.') {
            ++pos_;
            if (pos_ >= text_.size() || !is_digit(text_[pos_])) return false;
            while (pos_ < text_.size() && is_digit(text_[pos_])) ++pos_;
        }
        if (pos_ < text_.size() && (text_[pos_] == 'e' || text_[pos_] == 'E')) {
            ++pos_;
            if (pos_ < text_.size() && (text_[pos_] == '+' || text_[pos_] == '-')) ++pos_;
            if (pos_ >= text_.size() || !is_digit(text_[pos_])) return false;
            while (pos_ < text_.size() && is_digit(text_[pos_])) ++pos_;
        }
        out.append(text_.substr(start, pos_ - start));
        return true;
    }

    // Reads exactly four hex digits of either case, most significant first, so "00e9" gives 0xE9;
    // it fails if fewer than four characters remain.
    bool hex4(std::uint32_t& value) {
        if (pos_ + 4 > text_.size()) return false;
        value = 0;
        for (int i = 0; i < 4; ++i) {
            const char c = text_[pos_++];
            value <<= 4;
            if (c >= '0' && c <= '9') value |= static_cast<std::uint32_t>(c - '0');
            else if (c >= 'a' && c <= 'f') value |= static_cast<std::uint32_t>(c - 'a' + 10);
            else if (c >= 'A' && c <= 'F') value |= static_cast<std::uint32_t>(c - 'A' + 10);
            else return false;
        }
        return true;
    }

    // Encodes a code point as one to four UTF-8 bytes according to its range; for example, U+00E9
    // gives 0xC0 | 3 = C3, then 0x80 | 0x29 = A9.
    static void append_utf8(std::string& out, std::uint32_t cp) {
        if (cp < 0x80) {
            out.push_back(static_cast<char>(cp));
        } else if (cp < 0x800) {
            out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
            out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
        } else if (cp < 0x10000) {
            out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
            out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
        } else {
            out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
            out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
        }
    }

    // The decoded text of a string token (the opening quote at `pos_`).
    bool string_token(std::string& decoded) {
        ++pos_;  // the opening quote
        // run marks the start of the stretch of unescaped text not yet copied. That stretch is
        // appended in one piece at each backslash and at the closing quote, instead of one
        // character at a time.
        std::size_t run = pos_;
        for (;;) {
            if (pos_ >= text_.size()) return false;
            const auto c = static_cast<unsigned char>(text_[pos_]);
            if (c == '"') {
                decoded.append(text_.substr(run, pos_ - run));
                ++pos_;
                break;
            }
            // Raw control characters below 0x20 may not appear inside a JSON string; they must be
            // escaped.
            if (c < 0x20) return false;
            if (c != '\\') {
                ++pos_;
                continue;
            }
            decoded.append(text_.substr(run, pos_ - run));
            if (++pos_ >= text_.size()) return false;
            const char e = text_[pos_++];
            switch (e) {
                case '"': decoded.push_back('"'); break;
                case '\\': decoded.push_back('\\'); break;
                case '/': decoded.push_back('/'); break;
                case 'b': decoded.push_back('\b'); break;
                case 'f': decoded.push_back('\f'); break;
                case 'n': decoded.push_back('\n'); break;
                case 'r': decoded.push_back('\r'); break;
                case 't': decoded.push_back('\t'); break;
                case 'u': {
                    std::uint32_t cp = 0;
                    if (!hex4(cp)) return false;
                    if (cp >= 0xDC00 && cp <= 0xDFFF) return false;  // a low half without its high half
                    if (cp >= 0xD800 && cp <= 0xDBFF) {
                        std::uint32_t low = 0;
                        if (text_.substr(pos_, 2) != "\\u") return false;
                        pos_ += 2;
                        if (!hex4(low) || low < 0xDC00 || low > 0xDFFF) return false;
                        cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
                    }
                    append_utf8(decoded, cp);
                    break;
                }
                default:
                    return false;
            }
            run = pos_;
        }
        // The decoded text is checked as a whole, so raw bytes in the document that are not valid
        // UTF-8 make it fail.
        return is_valid_utf8(decoded);
    }

    bool string_value(std::string& out) {
        std::string decoded;
        if (!string_token(decoded)) return false;
        json::append_string(out, decoded);
        return true;
    }

    // The opening bracket is consumed here, since value only looked at it, and each nested level
    // passes depth + 1 down. A trailing comma fails: "[1,]" expects a value after the comma, and
    // number rejects "]".
    bool array(std::string& out, int depth) {
        ++pos_;
        out.push_back('[');
        skip_space();
        if (pos_ < text_.size() && text_[pos_] == ']') {
            ++pos_;
            out.push_back(']');
            return true;
        }
        for (bool first = true;; first = false) {
            if (!first) out.push_back(',');
            skip_space();
            if (!value(out, depth + 1)) return false;
            skip_space();
            if (pos_ >= text_.size()) return false;
            const char c = text_[pos_++];
            if (c == ']') break;
            if (c != ',') return false;
        }
        out.push_back(']');
        return true;
    }

    // Members are parsed into separate strings first (the key decoded, the value already
    // rewritten) so they can be reordered before anything is written to out.
    bool object(std::string& out, int depth) {
        ++pos_;
        std::vector<std::pair<std::string, std::string>> members;
        skip_space();
        if (pos_ < text_.size() && text_[pos_] == '}') {
            ++pos_;
        } else {
            for (;;) {
                skip_space();
                if (pos_ >= text_.size() || text_[pos_] != '"') return false;
                std::pair<std::string, std::string> member;
                if (!string_token(member.first)) return false;
                skip_space();
                if (pos_ >= text_.size() || text_[pos_] != ':') return false;
                ++pos_;
                skip_space();
                if (!value(member.second, depth + 1)) return false;
                members.push_back(std::move(member));
                skip_space();
                if (pos_ >= text_.size()) return false;
                const char c = text_[pos_++];
                if (c == '}') break;
                if (c != ',') return false;
            }
        }
        // Ascending byte order of the keys; of a key given twice the last one stands.
        std::stable_sort(members.begin(), members.end(),
                         [](const auto& a, const auto& b) { return a.first < b.first; });
        out.push_back('{');
        bool first = true;
        for (std::size_t i = 0; i < members.size(); ++i) {
            // After the stable sort, equal keys sit together in their input order, so skipping
            // each member whose next neighbour has the same key keeps only the last. For example,
            // {"b":1,"a":2,"b":3} becomes {"a":2,"b":3}.
            if (i + 1 < members.size() && members[i + 1].first == members[i].first) continue;
            if (!first) out.push_back(',');
            first = false;
            json::append_string(out, members[i].first);
            out.push_back(':');
            out.append(members[i].second);
        }
        out.push_back('}');
        return true;
    }

    bool value(std::string& out, int depth) {
        // The top-level value has depth 0, and every value deeper than kMaxDepth fails before any
        // recursion. Running out of text where a value is expected also fails here.
        if (depth > kMaxDepth || pos_ >= text_.size()) return false;
        switch (text_[pos_]) {
            case '{': return object(out, depth);
            case '[': return array(out, depth);
            case '"': return string_value(out);
            case 't': return literal(out, "true");
            case 'f': return literal(out, "false");
            case 'n': return literal(out, "null");
            // Every other character, stray ones included, goes to number, which fails unless a
            // minus or a digit starts there.
            default: return number(out);
        }
    }

    std::string_view text_;
    std::size_t pos_ = 0;
};

}  // namespace

std::optional<std::string> normalize_json_document(std::string_view document) {
    std::string out;
    out.reserve(document.size());
    // A failed read returns none even if part of the output was already written, so partial output
    // never escapes.
    if (!Reader(document).document(out)) return std::nullopt;
    return out;
}

}  // namespace db
