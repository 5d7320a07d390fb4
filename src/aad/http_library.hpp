// libcurl, loaded at the first token request rather than at program start (see
// http_library.cpp for why).
#pragma once

#include <expected>
#include <string>

namespace aad {

// Loads libcurl (once per process); the error says why it could not be.
std::expected<void, std::string> load_http_library();

}  // namespace aad
