#pragma once
// Where the per-user documents live: $XDG_CONFIG_HOME/dunmarrow when that variable holds an
// absolute path, else ~/.config/dunmarrow. The home folder is $HOME when set and not empty,
// else the one the user database records for the current user.
#include <expected>
#include <filesystem>
#include <string>

namespace config_dir {

// The folder "dunmarrow" inside the per-user configuration folder; it is not created here.
// Fails with "could not locate OS config directory" when no home folder can be found.
std::expected<std::filesystem::path, std::string> locate();

}  // namespace config_dir
