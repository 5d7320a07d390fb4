#pragma once
// UTF-8 checks for text read from files and names read from folders.
#include <string>
#include <string_view>

namespace utf8 {

bool is_valid(std::string_view bytes);

// `bytes` with every maximal ill-formed sequence replaced by U+FFFD.
std::string lossy(std::string_view bytes);

// How much of a value an error text echoes.
inline constexpr std::size_t kEchoLimit = 200;

// For error texts that echo a value: its first `max_chars` characters (code points), followed by
// "…" when there was more, so a huge value never makes a huge message. A UTF-8 sequence is never
// split; a byte that starts no valid sequence counts as one character.
std::string clip(std::string_view text, std::size_t max_chars = kEchoLimit);

}  // namespace utf8
