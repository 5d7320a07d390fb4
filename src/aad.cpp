// Placeholder until the Entra ID sign-in lands: tokens cannot be had, and nothing is cached.
#include "aad.hpp"

namespace aad {

std::expected<std::string, std::string> access_token(const models::ConnectionInfo&) {
    return std::unexpected(std::string("Entra ID sign-in is not available in this build"));
}

void forget(std::string_view) {}

}  // namespace aad
