#pragma once
// Whole-file reads and crash-safe whole-file replacement, with errno values as errors so each
// caller can put its own prefix before the system's text.
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <sys/types.h>

namespace file_io {

// The whole content of the file at `path`.
std::expected<std::string, int> read_all(const std::filesystem::path& path);

// Replaces the file at `path` by `content` in one step: a new file with a unique name beside it
// is written, flushed to disk and renamed over `path`, then the folder is flushed. Readers see the
// old or the new content, never a mixture, and a crash never leaves a half-written file in place.
// `mode` is given to the new file (default: 0666 less the process's file-creation mask).
std::expected<void, int> replace_atomically(const std::filesystem::path& path, std::string_view content,
                                            std::optional<mode_t> mode = std::nullopt);

// Truncates or creates the file at `path` and writes `content` into it in place.
std::expected<void, int> write_in_place(const std::filesystem::path& path, std::string_view content);

}  // namespace file_io
