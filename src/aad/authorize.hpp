#pragma once
// The front half of the interactive sign-in: PKCE pair, state and the authorize URL.
#include <optional>
#include <string>
#include <string_view>

#include "aad/aad.hpp"

namespace aad {

struct PkcePair {
    std::string verifier;   // 43 base64url characters from 32 random bytes
    std::string challenge;  // base64url of SHA-256 of the verifier, 43 characters
};

PkcePair pkce_pair();

std::string base64url(std::string_view bytes);
std::string s256_challenge(std::string_view verifier);

std::string authorize_url(const Config& config, std::string_view tenant, std::string_view client_id,
                          std::string_view redirect_uri, std::string_view state, std::string_view challenge,
                          const std::optional<std::string>& login_hint);

}  // namespace aad
