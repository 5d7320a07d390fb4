#pragma once
// Entra ID access tokens for Azure SQL connections signed in with "aad_interactive".
#include <expected>
#include <string>
#include <string_view>

#include "models.hpp"

namespace aad {

// An access token for the Azure SQL resource: from the cache, the stored refresh token, or an
// interactive sign-in in the system browser. The error text is passed on unchanged by callers.
std::expected<std::string, std::string> access_token(const models::ConnectionInfo& connection);

// Drops the cached token and deletes the stored refresh token; never fails.
void forget(std::string_view connection_id);

}  // namespace aad
