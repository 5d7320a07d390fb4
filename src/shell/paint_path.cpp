#include "shell/paint_path.hpp"

#include <cstdlib>
#include <string_view>
#include <system_error>

namespace shell {
namespace {

// Mesa's own switch: any value but an empty one or "0"/"false" asks for software rendering.
bool says_yes(const std::optional<std::string>& value) {
    return value && !value->empty() && *value != "0" && *value != "false";
}

bool has_render_node(const std::filesystem::path& dri_folder) {
    std::error_code ec;
    std::filesystem::directory_iterator it(dri_folder, ec);
    if (ec) return false;
    for (; it != std::filesystem::directory_iterator(); it.increment(ec)) {
        if (ec) return false;
        if (std::string_view(it->path().filename().native()).starts_with("renderD")) return true;
    }
    return false;
}

}  // namespace

bool wants_cpu_painting(const EnvLookup& env, const std::filesystem::path& dri_folder) {
    // A choice made in the user's environment stands, whichever way it goes.
    if (env(kCpuPaintingVariable)) return false;
    if (says_yes(env("LIBGL_ALWAYS_SOFTWARE"))) return true;
    return !has_render_node(dri_folder);
}

bool choose_paint_path() {
    const EnvLookup env = [](const char* name) -> std::optional<std::string> {
        const char* value = std::getenv(name);
        return value != nullptr ? std::optional<std::string>(value) : std::nullopt;
    };
    if (!wants_cpu_painting(env, "/dev/dri")) return false;
    return ::setenv(kCpuPaintingVariable, "1", 0) == 0;
}

}  // namespace shell
