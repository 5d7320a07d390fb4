#pragma once
// The token endpoint: the two grants' form pairs, one HTTPS POST per request, and the reading
// of the endpoint's JSON reply.
#include <expected>
#include <string>
#include <string_view>

#include "aad/aad.hpp"
#include "aad/text.hpp"

namespace aad {

// The default scope of the Azure SQL Database resource, then offline access for a refresh token.
inline constexpr std::string_view kTokenScope = "https://database.windows.net//.default offline_access";
inline constexpr std::uint64_t kDefaultTokenLifetime = 3600;

std::string token_endpoint_url(const Config& config, std::string_view tenant);

FormPairs refresh_grant_pairs(std::string_view client_id, std::string_view refresh_token);
FormPairs code_grant_pairs(std::string_view client_id, std::string_view code, std::string_view redirect_uri,
                           std::string_view verifier);

// POSTs the pairs to the tenant's token endpoint and reads the reply.
std::expected<TokenResponse, std::string> post_token(const Config& config, std::string_view tenant,
                                                     const FormPairs& pairs);

// Reads a token endpoint reply; `success` is whether the status was 2xx.
std::expected<TokenResponse, std::string> parse_token_response(bool success, std::string_view body);

// The refresh-token grant for the connection, with the stored token exactly as read.
std::expected<TokenResponse, std::string> refresh_grant(const Config& config, const models::ConnectionInfo& connection,
                                                        std::string_view refresh_token);

// The authorization-code grant that ends an interactive sign-in.
std::expected<TokenResponse, std::string> exchange_code(const Config& config, const models::ConnectionInfo& connection,
                                                        std::string_view code, std::string_view redirect_uri,
                                                        std::string_view verifier);

}  // namespace aad
