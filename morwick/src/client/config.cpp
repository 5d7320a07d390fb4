/*
 * Derives the driver's packed version number and the host, port and address that a Config resolves
 * to, with defaults for unset values.
 */
#include "morwick/config.hpp"

#include <string_view>

namespace morwick {

namespace {
constexpr std::string_view kDriverVersion = "0.12.3";
}

// Packs up to six dot-separated numbers at one byte each, with the first part lowest: "0.12.3"
// gives 12<<8 | 3<<16 = 199680. A piece stops at its first non-digit, so "3rc1" counts as 3.
std::uint64_t driver_version_from(const std::string& dotted) {
  std::uint64_t out = 0;
  std::size_t start = 0;
  for (int part = 0; part < 6; ++part) {
    std::size_t dot = dotted.find('.', start);
    std::string_view piece(dotted.data() + start, (dot == std::string::npos ? dotted.size() : dot) - start);
    std::uint64_t n = 0;
    for (char c : piece) {
      if (c < '0' || c > '9') break;
      n = n * 10 + std::uint64_t(c - '0');
    }
    out |= n << (8 * part);
    if (dot == std::string::npos) break;
    start = dot + 1;
  }
  return out;
}

std::uint64_t get_driver_version() { return driver_version_from(std::string(kDriverVersion)); }

std::string Config::get_host() const {
  // An unset host and "." both mean the local machine.
  if (!host_ || *host_ == ".") return "localhost";
  return *host_;
}

std::uint16_t Config::get_port() const {
  if (port_) return *port_;
  // With no port set, a named instance gets 1434 and any other gets 1433.
  return instance_name_ ? 1434 : 1433;
}

std::string Config::get_addr() const { return get_host() + ":" + std::to_string(get_port()); }

}  // namespace morwick
