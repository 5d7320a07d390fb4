/*
 * Finds the app's per-user configuration folder without touching the disk: an absolute
 * XDG_CONFIG_HOME wins, else the home folder (from HOME, else the user database) with ".config"
 * appended.
 */
#include "store/config_dir.hpp"

#include <cerrno>
#include <cstdlib>
#include <optional>
#include <pwd.h>
#include <unistd.h>
#include <vector>

namespace config_dir {
namespace {

// A non-empty HOME is taken as is; only without it is the password database asked, the buffer
// doubling until getpwuid_r stops reporting ERANGE.
std::optional<std::filesystem::path> home_folder() {
    if (const char* home = std::getenv("HOME"); home != nullptr && *home != '\0') return std::filesystem::path(home);
    long size = sysconf(_SC_GETPW_R_SIZE_MAX);
    // sysconf may report no limit; 16384 bytes is then the first buffer size.
    if (size <= 0) size = 16384;
    std::vector<char> buffer(static_cast<std::size_t>(size));
    passwd entry{};
    passwd* found = nullptr;
    while (getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &found) == ERANGE) {
        buffer.resize(buffer.size() * 2);
    }
    if (found == nullptr || found->pw_dir == nullptr || *found->pw_dir == '\0') return std::nullopt;
    return std::filesystem::path(found->pw_dir);
}

}  // namespace

std::expected<std::filesystem::path, std::string> locate() {
    // A relative XDG_CONFIG_HOME is to be ignored, as the base directory rules say.
    if (const char* xdg = std::getenv("XDG_CONFIG_HOME"); xdg != nullptr && xdg[0] == '/') {
        return std::filesystem::path(xdg) / "dunmarrow";
    }
    auto home = home_folder();
    if (!home) return std::unexpected(std::string("could not locate OS config directory"));
    return *home / ".config" / "dunmarrow";
}

}  // namespace config_dir
