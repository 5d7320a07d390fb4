#pragma once
// The system's converters for the multi-byte code pages (ICU), loaded by the first text in such
// a code page rather than at program start: most programs that link morwick never meet one, and
// mapping the library costs every start a few milliseconds.
#include <unicode/ucnv.h>

#include <string>

#include "morwick/types.hpp"

namespace morwick::tds {

struct UnicodeConverters {
  decltype(&::ucnv_open) open = nullptr;
  decltype(&::ucnv_close) close = nullptr;
  decltype(&::ucnv_setToUCallBack) set_to_unicode_callback = nullptr;
  decltype(&::ucnv_toUnicode) to_unicode = nullptr;
  // The callback that stops at the first byte sequence the code page does not define.
  UConverterToUCallback stop_callback = nullptr;
};

// The converters (the library is loaded once per process), or the reason it could not be.
Result<const UnicodeConverters*> unicode_converters();

}  // namespace morwick::tds
