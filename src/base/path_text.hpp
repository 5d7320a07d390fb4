#pragma once
// File paths as text for the page. A Linux name is any bytes but the page holds UTF-8 text, so a
// path is sent with each byte that is not part of valid UTF-8 written as one character of its own
// (U+10FF80 + byte - 0x80, the end of a private-use plane) and mapped back to that exact byte
// when the page sends the path again. A name that itself holds one of those characters has them
// written byte by byte too, so the mapping is exact both ways; every other path is unchanged.
#include <string>
#include <string_view>

namespace path_text {

// The text the page gets for the path `bytes`; always valid UTF-8.
std::string to_page(std::string_view bytes);

// The path's bytes for a text the page sent (the inverse of to_page).
std::string from_page(std::string_view text);

}  // namespace path_text
