/*
 * Splits a script at GO lines by tracking whether each character lies in normal text, a quoted
 * string or name, a line comment or a nested block comment; only a GO starting a line of normal
 * text ends a batch. go_repeat_count judges one line, and split_batches walks the text once,
 * handing each finished batch to close_batch.
 */
#include "db/batches.hpp"

#include "db/text.hpp"

namespace db::batches {
namespace {

// Decodes one character per step, so a multi-byte white-space character is skipped whole.
std::string_view skip_leading_ws(std::string_view text) {
    std::size_t i = 0;
    while (i < text.size()) {
        std::size_t next = i;
        if (!is_white_space(next_char(text, next))) break;
        i = next;
    }
    return text.substr(i);
}

}  // namespace

std::optional<std::uint64_t> go_repeat_count(std::string_view line) {
    if (line.size() < 2) return std::nullopt;
    if ((line[0] != 'G' && line[0] != 'g') || (line[1] != 'O' && line[1] != 'o')) return std::nullopt;
    if (line.size() == 2) return 1;
    {
        // The third character must end the word: "GOTO" stays ordinary text while "GO 2" and "GO;"
        // go on.
        std::size_t i = 2;
        const char32_t third = next_char(line, i);
        if (!is_white_space(third) && third != ';') return std::nullopt;
    }
    std::string_view rest = skip_leading_ws(line.substr(2));
    std::size_t digits = 0;
    while (digits < rest.size() && rest[digits] >= '0' && rest[digits] <= '9') ++digits;
    std::uint64_t count = 1;
    if (digits > 0) {
        std::uint64_t value = 0;
        for (std::size_t k = 0; k < digits; ++k) {
            const std::uint64_t digit = static_cast<std::uint64_t>(rest[k] - '0');
            // Checks before multiplying, so a count too long for 64 bits makes the line ordinary
            // text instead of wrapping.
            if (value > (UINT64_MAX - digit) / 10) return std::nullopt;
            value = value * 10 + digit;
        }
        // "GO 0" is not a separator and stays in the batch as text.
        if (value == 0) return std::nullopt;
        count = value;
        rest = skip_leading_ws(rest.substr(digits));
    }
    if (!rest.empty() && rest[0] == ';') rest = skip_leading_ws(rest.substr(1));
    // Only one ";", white space and a "--" comment may follow the count: "go 3 ; -- again" gives
    // 3, while "GO 3 x" is ordinary text.
    if (rest.empty() || rest.starts_with("--")) return count;
    return std::nullopt;
}

std::vector<Batch> split_batches(std::string_view text) {
    enum class State { Normal, Quoted, LineComment, BlockComment };
    std::vector<Batch> out;
    std::string current;
    bool line_start = true;
    State state = State::Normal;
    char closer = 0;  // the closing character of a quoted string or name
    int depth = 0;

    // Drops a batch of only white space, so two GO lines in a row add nothing, and cuts the
    // trailing white space off by measuring where the trimmed view ends inside current.
    auto close_batch = [&](std::uint64_t count) {
        const std::string_view trimmed = trim_ws(current);
        if (!trimmed.empty()) {
            const auto end = static_cast<std::size_t>(trimmed.data() + trimmed.size() - current.data());
            out.push_back(Batch{current.substr(0, end), count});
        }
        current.clear();
    };

    const std::size_t n = text.size();
    std::size_t i = 0;
    while (i < n) {
        // White space does not clear line_start, so an indented GO still counts (its indent is
        // trimmed off the batch); any other character first, even a closed block comment, keeps
        // the GO as text.
        if (state == State::Normal && line_start && (text[i] == 'G' || text[i] == 'g')) {
            const std::size_t eol = text.find('\n', i);
            const std::size_t line_end = eol == std::string_view::npos ? n : eol;
            if (const auto count = go_repeat_count(text.substr(i, line_end - i))) {
                close_batch(*count);
                i = eol == std::string_view::npos ? n : eol + 1;
                line_start = true;
                continue;
            }
        }
        const std::size_t start = i;
        const char32_t c = next_char(text, i);
        current.append(text.substr(start, i - start));
        const bool next_is = i < n;
        switch (state) {
            case State::Normal:
                if (c == '\n') {
                    line_start = true;
                } else if (c == '\'' || c == '[' || c == '"') {
                    state = State::Quoted;
                    closer = c == '[' ? ']' : static_cast<char>(c);
                    line_start = false;
                } else if (c == '-') {
                    line_start = false;
                    if (next_is && text[i] == '-') {
                        current.push_back('-');
                        ++i;
                        state = State::LineComment;
                    }
                } else if (c == '/') {
                    line_start = false;
                    if (next_is && text[i] == '*') {
                        current.push_back('*');
                        ++i;
                        state = State::BlockComment;
                        depth = 1;
                    }
                } else if (!is_white_space(c)) {
                    line_start = false;
                }
                break;
            case State::Quoted:
                if (c == static_cast<char32_t>(closer)) {
                    // A doubled closer is an escaped one, not the end: 'it''s' and [a]]b] each
                    // stay one quoted part.
                    if (next_is && text[i] == closer) {
                        current.push_back(closer);
                        ++i;
                    } else {
                        state = State::Normal;
                    }
                }
                break;
            case State::LineComment:
                if (c == '\n') {
                    state = State::Normal;
                    line_start = true;
                }
                break;
            case State::BlockComment:
                if (c == '/' && next_is && text[i] == '*') {
                    current.push_back('*');
                    ++i;
                    ++depth;
                } else if (c == '*' && next_is && text[i] == '/') {
                    current.push_back('/');
                    ++i;
                    if (--depth == 0) state = State::Normal;
                }
                break;
        }
    }
    // The text after the last separator is the final batch, run once; an unclosed string or
    // comment ends here too.
    close_batch(1);
    return out;
}

}  // namespace db::batches
