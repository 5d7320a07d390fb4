/*
 * Answers the library's version as a fixed string.
 */
#include "morwick/version.hpp"
namespace morwick {
const char* library_version() { return "0.4.10"; }
}  // namespace morwick
