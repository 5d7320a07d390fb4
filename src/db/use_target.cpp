// The target of the last counted USE statement of a SQL text: what a reopened connection logs
// into. A small lexer of its own: only ";" ends a statement; comments and string literals are
// skipped; quoted and bracketed names are read only right after USE.
#include "db/mod.hpp"
#include "db/text.hpp"

namespace db {
namespace {

// Folds ASCII letters to lower case by setting bit 0x20. The length check comes first, so a longer
// word such as USER never matches.
bool is_use_word(std::string_view word) {
    if (word.size() != 3) return false;
    return (word[0] | 0x20) == 'u' && (word[1] | 0x20) == 's' && (word[2] | 0x20) == 'e';
}

}  // namespace

// Keeps the last non-empty name read after a USE at the start of a statement. statement_start is
// true at the beginning and after each ';'. Any other token clears it, while white space and
// comments leave it as it is, so in "SELECT 1 USE db" the USE does not count.
std::optional<std::string> last_use_target(std::string_view text) {
    std::optional<std::string> target;
    bool statement_start = true;
    const std::size_t n = text.size();
    std::size_t i = 0;
    while (i < n) {
        std::size_t next = i;
        const char32_t c = next_char(text, next);
        if (is_white_space(c)) {
            i = next;
        } else if (c == ';') {
            i = next;
            statement_start = true;
        } else if (c == '\'') {
            i = next;
            for (;;) {
                const std::size_t quote = text.find('\'', i);
                if (quote == std::string_view::npos) return target;  // unterminated: the scan ends
                // A doubled quote is an escaped quote inside the literal, so the search goes on
                // after both quotes.
                if (quote + 1 < n && text[quote + 1] == '\'') {
                    i = quote + 2;
                    continue;
                }
                i = quote + 1;
                break;
            }
        } else if (c == '-') {
            if (next < n && text[next] == '-') {
                const std::size_t eol = text.find('\n', next);
                // A line comment with no newline runs to the end, so nothing after it can change
                // the target.
                if (eol == std::string_view::npos) return target;
                // i lands on the newline itself, which the next pass reads as white space.
                i = eol;
            } else {
                i = next;
                statement_start = false;
            }
        } else if (c == '/') {
            if (next < n && text[next] == '*') {
                const std::size_t close = text.find("*/", next + 1);
                // An unclosed block comment takes up the rest of the text.
                i = close == std::string_view::npos ? n : close + 2;
            } else {
                i = next;
                statement_start = false;
            }
        } else if (is_alphabetic(c) || c == '_') {
            const std::size_t word_start = i;
            i = next;
            while (i < n) {
                std::size_t after = i;
                if (!is_word_char(next_char(text, after))) break;
                i = after;
            }
            // The whole word must be USE: USEFUL or USE_X are read as one word and do not match.
            if (statement_start && is_use_word(text.substr(word_start, i - word_start))) {
                // At least one white-space character must separate USE from its name.
                std::size_t pos = i;
                bool saw_space = false;
                while (pos < n) {
                    std::size_t after = pos;
                    if (!is_white_space(next_char(text, after))) break;
                    pos = after;
                    saw_space = true;
                }
                if (saw_space && pos < n) {
                    std::string name;
                    // A double-quoted name takes everything up to the next double quote, with no
                    // escape; an unclosed one runs to the end of the text.
                    if (text[pos] == '"') {
                        const std::size_t close = text.find('"', pos + 1);
                        const std::size_t end = close == std::string_view::npos ? n : close;
                        name.assign(text.substr(pos + 1, end - pos - 1));
                        i = close == std::string_view::npos ? n : close + 1;
                    } else if (text[pos] == '[') {
                        std::size_t k = pos + 1;
                        for (;;) {
                            const std::size_t close = text.find(']', k);
                            if (close == std::string_view::npos) {
                                name.append(text.substr(k));
                                k = n;
                                break;
                            }
                            name.append(text.substr(k, close - k));
                            // Inside brackets, "]]" stands for one ']': [a]]b] yields the name
                            // a]b.
                            if (close + 1 < n && text[close + 1] == ']') {
                                name.push_back(']');
                                k = close + 2;
                                continue;
                            }
                            k = close + 1;
                            break;
                        }
                        i = k;
                    } else {
                        // A bare name runs until white space or ';', so "USE db;" yields db.
                        std::size_t k = pos;
                        while (k < n) {
                            std::size_t after = k;
                            const char32_t ch = next_char(text, after);
                            if (is_white_space(ch) || ch == ';') break;
                            k = after;
                        }
                        name.assign(text.substr(pos, k - pos));
                        i = k;
                    }
                    // An empty name, as in USE [] or USE "", keeps the earlier target.
                    if (!name.empty()) target = std::move(name);
                } else {
                    // A USE with no white space after it, or at the end of the text, reads no
                    // name; the scan resumes after any white space.
                    i = pos;
                }
            }
            statement_start = false;
        } else {
            i = next;
            statement_start = false;
        }
    }
    return target;
}

}  // namespace db
