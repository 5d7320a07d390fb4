// Whether a SQL text may run a second time after its connection died: only when every statement
// begins with a reading or setting word and no statement holds a word that changes data, schema
// or session. Literals, quoted names and comments are masked first so that words inside them do
// not count; texts whose quoting the masker cannot follow are never safe.
#include <array>

#include "db/mod.hpp"
#include "db/text.hpp"

namespace db {
namespace {

constexpr std::array<std::string_view, 11> kSafeLeadWords = {
    "SELECT", "WITH", "SHOW", "DESC", "DESCRIBE", "EXPLAIN", "VALUES", "TABLE", "PRAGMA", "SET", "DECLARE"};
constexpr std::array<std::string_view, 20> kUnsafeWords = {
    "USE",    "INTO",   "DROP",   "EXEC",     "EXECUTE", "MERGE", "ALTER",  "INSERT", "UPDATE", "DELETE",
    "CREATE", "TRUNCATE", "RESTORE", "GRANT", "REVOKE",  "DENY",  "BACKUP", "DBCC",   "KILL",   "BULK"};

template <std::size_t N>
bool contains(const std::array<std::string_view, N>& words, std::string_view word) {
    for (auto w : words)
        if (w == word) return true;
    return false;
}

// A dollar quote opener as PostgreSQL reads one: "$$" or "$tag$". Text inside dollar quotes is
// invisible to the masker, so any such text is refused.
bool has_dollar_quote(std::string_view text) {
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '$') continue;
        std::size_t k = i + 1;
        if (k < text.size() && text[k] >= '0' && text[k] <= '9') continue;  // $1 is a parameter
        while (k < text.size()) {
            std::size_t after = k;
            const char32_t c = next_char(text, after);
            if (!is_word_char(c)) break;
            k = after;
        }
        if (k < text.size() && text[k] == '$') return true;
    }
    return false;
}

// Replaces every byte of literals, quoted names and comments with a blank. Returns nullopt when
// a backslash stands inside a literal or a quoted name: some engines read it as an escape, so the
// masker could take the wrong quote for the closing one.
std::optional<std::string> mask(std::string_view text) {
    std::string out(text);
    const std::size_t n = text.size();
    std::size_t i = 0;
    auto blank = [&](std::size_t from, std::size_t to) {
        for (std::size_t k = from; k < to && k < n; ++k) out[k] = ' ';
    };
    while (i < n) {
        const char c = text[i];
        if (c == '\'' || c == '"' || c == '`' || c == '[') {
            const char closer = c == '[' ? ']' : c;
            const bool doubled_stays = c == '\'' || c == '[';
            std::size_t k = i + 1;
            std::size_t end = n;
            while (k < n) {
                if (text[k] == '\\') return std::nullopt;
                if (text[k] == closer) {
                    if (doubled_stays && k + 1 < n && text[k + 1] == closer) {
                        k += 2;
                        continue;
                    }
                    end = k + 1;
                    break;
                }
                ++k;
            }
            blank(i, end);
            i = end;
        } else if (c == '-' && i + 1 < n && text[i + 1] == '-') {
            const std::size_t eol = text.find('\n', i);
            const std::size_t end = eol == std::string_view::npos ? n : eol;
            blank(i, end);
            i = end;
        } else if (c == '/' && i + 1 < n && text[i + 1] == '*') {
            const std::size_t close = text.find("*/", i + 2);
            const std::size_t end = close == std::string_view::npos ? n : close + 2;
            blank(i, end);
            i = end;
        } else {
            ++i;
        }
    }
    return out;
}

}  // namespace

bool is_safe_to_retry(std::string_view text) {
    if (has_dollar_quote(text)) return false;
    const auto masked = mask(text);
    if (!masked) return false;
    std::string_view rest(*masked);
    bool any_statement = false;
    while (true) {
        const std::size_t semi = rest.find(';');
        const std::string_view piece = trim_ws(rest.substr(0, semi));
        if (!piece.empty()) {
            any_statement = true;
            bool first = true;
            std::size_t i = 0;
            while (i < piece.size()) {
                std::size_t next = i;
                if (!is_word_char(next_char(piece, next))) {
                    i = next;
                    continue;
                }
                std::string word;
                while (i < piece.size()) {
                    std::size_t after = i;
                    if (!is_word_char(next_char(piece, after))) break;
                    for (std::size_t k = i; k < after; ++k) {
                        const char ch = piece[k];
                        word.push_back(ch >= 'a' && ch <= 'z' ? static_cast<char>(ch - 32) : ch);
                    }
                    i = after;
                }
                if (first && !contains(kSafeLeadWords, word)) return false;
                first = false;
                if (contains(kUnsafeWords, word)) return false;
            }
            if (first) return false;  // a statement without any word
        }
        if (semi == std::string_view::npos) break;
        rest = rest.substr(semi + 1);
    }
    return any_statement;
}

}  // namespace db
