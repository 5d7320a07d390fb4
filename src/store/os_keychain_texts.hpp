#pragma once
// The texts every keychain backend answers with, so that callers see the same failures whichever
// backend serves them.
#include <string>
#include <string_view>

namespace os_keychain::texts {

inline constexpr std::string_view kMissing =
    "no saved password for this connection \xE2\x80\x94 edit it and re-enter the password";

inline std::string read_failed(std::string_view detail) { return "keychain read failed: " + std::string(detail); }
inline std::string store_failed(std::string_view detail) { return "keychain store failed: " + std::string(detail); }
inline std::string delete_failed(std::string_view detail) { return "keychain delete failed: " + std::string(detail); }

// A secret as read back: line breaks at its end removed (any mix and number of CR and LF),
// nothing else; blanks and tabs stay.
inline std::string without_trailing_line_breaks(std::string secret) {
    while (!secret.empty() && (secret.back() == '\n' || secret.back() == '\r')) secret.pop_back();
    return secret;
}

}  // namespace os_keychain::texts
