/*
 * Turns a name that a page suggests for a download into a bare file name, then reserves a new file
 * under that name in the downloads folder. safe_download_name cleans the name.
 * reserve_download_path calls it, splits the result into stem and extension, and creates numbered
 * variants exclusively until one succeeds.
 */
#include "shell/download_names.hpp"

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <unistd.h>

namespace shell {

std::string safe_download_name(std::string_view suggested) {
    // Both kinds of separator count, so "a\\b/c.txt" keeps "c.txt". A trailing separator leaves an
    // empty base, which falls back to "download".
    const auto slash = suggested.find_last_of("/\\");
    std::string_view base = slash == std::string_view::npos ? suggested : suggested.substr(slash + 1);
    std::string name;
    for (const char c : base) {
        // Only bytes below 0x20 and DEL are dropped; bytes from 0x80 up, such as UTF-8, pass
        // through unchanged.
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) continue;
        name.push_back(c);
    }
    while (!name.empty() && name.back() == ' ') name.pop_back();
    while (!name.empty() && name.front() == ' ') name.erase(0, 1);
    if (name.empty() || name == "." || name == "..") return "download";
    return name;
}

std::expected<std::filesystem::path, std::string> reserve_download_path(const std::filesystem::path& folder,
                                                                        std::string_view name) {
    const std::string safe = safe_download_name(name);
    // "archive.tar.gz" keeps ".gz" as its extension; a name that starts with a dot has none.
    const auto dot = safe.rfind('.');
    const bool has_extension = dot != std::string::npos && dot > 0;
    const std::string stem = has_extension ? safe.substr(0, dot) : safe;
    const std::string extension = has_extension ? safe.substr(dot) : std::string();
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
    if (ec) return std::unexpected("Could not create the downloads folder " + folder.string() + ": " + ec.message());
    // The first try uses the clean name, then "stem (n).ext": "report.pdf" is followed by "report
    // (1).pdf", "report (2).pdf", and so on up to n = 9999.
    for (int n = 0; n < 10000; ++n) {
        const std::string candidate = n == 0 ? safe : stem + " (" + std::to_string(n) + ")" + extension;
        const std::filesystem::path path = folder / candidate;
        // O_EXCL fails with EEXIST when anything already has that name, so checking and creating
        // are one atomic step.
        const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
        if (fd >= 0) {
            ::close(fd);
            return path;
        }
        // Any error other than a taken name ends the search at once instead of trying further
        // numbers.
        if (errno != EEXIST) return std::unexpected("Could not create " + path.string() + ": " + std::strerror(errno));
    }
    return std::unexpected("Could not find a free name for " + safe + " in " + folder.string());
}

}  // namespace shell
