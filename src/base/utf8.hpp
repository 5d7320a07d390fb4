#pragma once
// UTF-8 checks for text read from files and names read from folders.
#include <string>
#include <string_view>

namespace utf8 {

bool is_valid(std::string_view bytes);

// `bytes` with every maximal ill-formed sequence replaced by U+FFFD.
std::string lossy(std::string_view bytes);

}  // namespace utf8
