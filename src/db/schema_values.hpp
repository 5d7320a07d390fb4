#pragma once
// Reading catalog values whatever JSON form an engine's cell conversion gave them.
#include <string>

#include <nlohmann/json_fwd.hpp>

namespace db {

std::string as_str(const nlohmann::json& value);
bool as_bool(const nlohmann::json& value);

}  // namespace db
