#include "base/sys_error.hpp"

#include <cstring>
#include <fmt/format.h>

namespace sys_error {

std::string text(int error_number) {
    char buffer[256];
    // GNU strerror_r returns the message, which may or may not be the buffer.
    const char* message = strerror_r(error_number, buffer, sizeof buffer);
    return fmt::format("{} (os error {})", message, error_number);
}

}  // namespace sys_error
