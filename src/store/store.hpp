#pragma once
// The saved connections, kept in connections.json (passwords only in the keychain). Nothing is
// kept in memory: every operation reads the file, and every change writes it whole, under the
// document's lock from the read to the rename.
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "store/models.hpp"

namespace store {

std::expected<std::vector<models::ConnectionInfo>, std::string> load_all();
std::expected<void, std::string> save_all(const std::vector<models::ConnectionInfo>& connections);

// The first saved connection with this id, or "unknown connection id: " + id.
std::expected<models::ConnectionInfo, std::string> find(std::string_view id);

// Validates and normalises the request, stores a given password in the keychain, then replaces
// the saved connection with the same id in place or appends a new one.
std::expected<models::ConnectionInfo, std::string> upsert(models::SaveConnectionRequest request);

// Drops every saved connection with this id, then its password and Entra tokens.
std::expected<void, std::string> remove(std::string_view id);

// The colour rule: "#rrggbb" in lower case from "#rrggbb", "rrggbb", "#rgb" or "rgb" (trimmed,
// any case); nullopt for nothing, "none", "null" or anything else.
std::optional<std::string> normalize_color(const std::optional<std::string>& color);

std::uint16_t default_port(models::DbKind kind);

}  // namespace store
