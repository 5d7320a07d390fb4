#pragma once
// Trimming of request texts: Unicode White_Space at both ends, not only ASCII blanks, so a
// name pasted with a no-break space or an ideographic space is stored without it.
#include <string>
#include <string_view>

namespace text {

// True for the code points with the Unicode White_Space property.
bool is_white_space(char32_t code_point);

// `value` without White_Space at either end (invalid UTF-8 bytes are kept as they are).
std::string_view trim(std::string_view value);

// True when nothing is left after trimming.
inline bool is_blank(std::string_view value) { return trim(value).empty(); }

}  // namespace text
