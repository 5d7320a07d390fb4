// The text of exact decimals from the PostgreSQL and MySQL clients.
#include <fmt/format.h>

#include "db/postgres.hpp"

namespace db {

// Writes the value digits times ten to the power of -scale. For example, "12345" with scale 2
// gives "123.45", with scale 7 gives "0.0012345", and with scale -3 gives "12345000". When more
// than five leading zeros would be needed, it switches to scientific form: "12" with scale 10
// gives n - 1 - scale = -9, so "1.2E-9".
std::string decimal_to_json(bool negative, std::string_view digits, std::int64_t scale) {
    std::string out;
    if (negative) out.push_back('-');
    const auto n = static_cast<std::int64_t>(digits.size());
    if (scale - n > 5) {
        out.push_back(digits[0]);
        if (n > 1) {
            out.push_back('.');
            out.append(digits.substr(1));
        }
        fmt::format_to(std::back_inserter(out), "E{}", n - 1 - scale);
    } else if (-scale > 15) {
        out.append(digits);
        fmt::format_to(std::back_inserter(out), "e{}", -scale);
    } else if (scale <= 0) {
        out.append(digits);
        out.append(static_cast<std::size_t>(-scale), '0');
    } else if (scale < n) {
        out.append(digits.substr(0, static_cast<std::size_t>(n - scale)));
        out.push_back('.');
        out.append(digits.substr(static_cast<std::size_t>(n - scale)));
    } else {
        out.append("0.");
        out.append(static_cast<std::size_t>(scale - n), '0');
        out.append(digits);
    }
    return out;
}

}  // namespace db
