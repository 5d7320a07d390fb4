#pragma once
// The user's snippets, kept in snippets.json, sorted by abbreviation (lower-cased) after every
// save. Like the connection store it keeps nothing in memory and changes the file under the
// document's lock from the read to the rename.
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "store/models.hpp"

namespace snippets {

std::expected<std::vector<models::Snippet>, std::string> load_all();
// load_all, after giving every record whose id an earlier record already has (only a hand-edited
// file holds such) a new id of its own, written back, so each listed snippet can be edited and
// deleted on its own.
std::expected<std::vector<models::Snippet>, std::string> load_with_unique_ids();
std::expected<void, std::string> save_all(const std::vector<models::Snippet>& list);
std::expected<models::Snippet, std::string> upsert(models::SaveSnippetRequest request);
std::expected<void, std::string> remove(std::string_view id);

// The sort key of an abbreviation: its full Unicode lower-case form, compared byte by byte.
std::string sort_key(std::string_view abbreviation);

}  // namespace snippets
