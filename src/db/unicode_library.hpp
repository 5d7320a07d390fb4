// The system's Unicode library (ICU), loaded the first time a text needs a character class past
// ASCII rather than at program start.
//
// Mapping and relocating ICU costs every start of the program a few milliseconds, yet the core
// asks it something only when a statement holds a letter outside ASCII.
#pragma once

#include <unicode/uchar.h>

namespace db::unicode {

struct Classes {
    decltype(&::u_hasBinaryProperty) has_binary_property = nullptr;
    decltype(&::u_charType) char_type = nullptr;
};

// The library's functions (loaded once per process), or null when it cannot be loaded.
const Classes* classes();

}  // namespace db::unicode
