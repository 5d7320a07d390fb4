#pragma once
// The per-user documents (connections.json, snippets.json, session.json, history.json): whole-text
// reads, and whole-text replacement through a temporary file renamed over the document. Error
// texts are "read " / "write " + the document's label + ": " + the system's text.
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace raw_store {

// The path of `file_name` in the configuration folder, which is created (with its parents) first.
std::expected<std::filesystem::path, std::string> config_file(std::string_view file_name);

// The document's whole text; nullopt when there is no such file. Any other failure to examine or
// read it (no permission, a folder in its place, bytes that are not UTF-8) is an error.
std::expected<std::optional<std::string>, std::string> read_raw(std::string_view file_name, std::string_view label);

// Replaces the document's whole content by `text`, byte for byte.
std::expected<void, std::string> write_raw(std::string_view file_name, std::string_view label, std::string_view text);

// A read-change-write of one document with the document's lock held from the read to the rename,
// so two changes at once never lose one of them, also when they come from two processes (the
// lock is an advisory lock on "." + file name + ".lock" beside the document). Whole writes
// (write_raw) take the same lock. Under it, temporary files left by writers that died are removed. `change` gets the current text (nullopt: no
// file) and gives the new text, nullopt to write nothing, or an error that ends the update.
// `written`, when given, is told the outcome of the write while the lock is still held (it is not
// called when `change` failed or asked for no write), so a change with effects outside the
// document can undo them before anyone else sees the document.
using Change = std::function<std::expected<std::optional<std::string>, std::string>(const std::optional<std::string>&)>;
using Written = std::function<void(const std::expected<void, std::string>&)>;
std::expected<void, std::string> update(std::string_view file_name, std::string_view label, const Change& change,
                                        const Written& written = {});

}  // namespace raw_store
