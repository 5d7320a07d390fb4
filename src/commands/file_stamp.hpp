#pragma once
// What a file held when the page last read or wrote it, so that a save can tell whether another
// program changed it since: its size, its modification time and the SHA-256 of its bytes, in one
// text the page keeps as it is ("size:seconds.nanoseconds:hex").
#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace file_stamp {

// The stamp of `content` as the file at `path` holds it now (its time is taken from the file).
std::string of(const std::string& path, std::string_view content);

// The stamp of the file at `path` as it is now; nullopt when there is no file there. Other
// failures give the errno value (or file_io::kNotRegularFile).
std::expected<std::optional<std::string>, int> current(const std::string& path);

// Two stamps name the same content: the same size and the same hash. A new time alone (the file
// was touched, or copied back unchanged) is no change.
bool same_content(std::string_view a, std::string_view b);

}  // namespace file_stamp
