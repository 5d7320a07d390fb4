#include "db/reply_limit.hpp"

#include <charconv>
#include <cstdlib>
#include <string_view>

namespace db {

std::size_t reply_limit_bytes() {
    static const std::size_t limit = [] {
        constexpr std::size_t kMiB = std::size_t{1} << 20;
        std::size_t mib = 1024;
        if (const char* set = std::getenv("DUNMARROW_REPLY_LIMIT_MB")) {
            const std::string_view text(set);
            std::size_t value = 0;
            const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
            if (ec == std::errc() && end == text.data() + text.size() && value > 0 && value <= (std::size_t{1} << 20))
                mib = value;
        }
        return mib * kMiB;
    }();
    return limit;
}

std::string reply_too_large_text(std::size_t bytes) {
    constexpr std::size_t kMiB = std::size_t{1} << 20;
    const std::string size = bytes % (1024 * kMiB) == 0 ? std::to_string(bytes / (1024 * kMiB)) + " GiB"
                                                         : std::to_string(bytes / kMiB) + " MiB";
    return "the result is larger than " + size + "; add a LIMIT or a WHERE clause to fetch fewer rows";
}

}  // namespace db
