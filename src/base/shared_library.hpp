// Client libraries the program loads when first needed rather than at start (see
// db/libpq_library.cpp and aad/http_library.cpp for why).
#pragma once

#include <expected>
#include <string>
#include <string_view>

namespace shared_library {

// Opens the library of that versioned name for the life of the process; `what` names it in the
// error ("the PostgreSQL client library could not be loaded: …").
std::expected<void*, std::string> open(const char* soname, std::string_view what);

// The function of that name, or null when the library lacks it.
void* function(void* library, const char* name);

// Closes a library none of whose functions will be used.
void close(void* library);

}  // namespace shared_library
