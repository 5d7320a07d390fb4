#pragma once
namespace morwick {
// The TDS protocol version this client speaks: 7.4.
inline constexpr unsigned kTdsVersion = 0x74000004;
const char* library_version();
}  // namespace morwick
