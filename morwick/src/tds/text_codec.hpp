#pragma once
// Strict decoding of non-Unicode text in a collation's code page.
#include <cstdint>
#include <string>

#include "morwick/types.hpp"
#include "tds/wire.hpp"

namespace morwick::tds {
// UTF-8 text of bytes in the code page; Encoding "invalid sequence" on any byte sequence that
// the code page does not define (no replacement, no byte-order-mark handling).
Result<std::string> decode_text(CodePage cp, const std::uint8_t* p, std::size_t n);
}  // namespace morwick::tds
