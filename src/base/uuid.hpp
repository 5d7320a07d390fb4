#pragma once
// New random identifiers for saved records.
#include <string>

namespace uuid {

// A random version-4 UUID, lower-case and hyphenated (36 characters).
std::string new_v4();

}  // namespace uuid
