#pragma once
// Where a download that the page starts is written: into one folder, under the suggested name
// stripped of any folder parts, made unique so that no existing file is ever replaced.
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

namespace shell {

// The bare file name to use for a suggested name: folder parts and control characters dropped;
// "download" when nothing usable is left (empty, ".", "..").
std::string safe_download_name(std::string_view suggested);

// Creates a new empty file in `folder` named `name`, or "stem (1).ext", "stem (2).ext", ... when
// that exists, and returns its path. The file is created exclusively, so a name is never shared
// with a file that appeared meanwhile.
std::expected<std::filesystem::path, std::string> reserve_download_path(const std::filesystem::path& folder,
                                                                        std::string_view name);

}  // namespace shell
