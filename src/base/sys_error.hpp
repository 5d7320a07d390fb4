#pragma once
// The system's text for an errno value, as the error texts that follow a prefix show it:
// the message and the number, e.g. "No such file or directory (os error 2)".
#include <string>

namespace sys_error {

std::string text(int error_number);

// The text for a file whose bytes are not valid UTF-8.
inline const char* kInvalidUtf8 = "stream did not contain valid UTF-8";

}  // namespace sys_error
