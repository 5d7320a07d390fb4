#include "tds/unicode_converters.hpp"

#include <dlfcn.h>
#include <unicode/uvernum.h>

#include <variant>

namespace morwick::tds {
namespace {

// ICU names its library and every function after its major version (ucnv_open is
// ucnv_open_72): the names of the headers above are the ones to ask for.
#define MORWICK_TEXT(x) #x
#define MORWICK_EXPANDED_TEXT(x) MORWICK_TEXT(x)
constexpr const char* kSoname = "libicuuc.so." MORWICK_EXPANDED_TEXT(U_ICU_VERSION_MAJOR_NUM);

template <typename F>
bool resolve(void* library, F& f, const char* name) {
  f = reinterpret_cast<F>(::dlsym(library, name));
  return f != nullptr;
}

std::variant<UnicodeConverters, std::string> load() {
  void* library = ::dlopen(kSoname, RTLD_NOW | RTLD_LOCAL);
  if (!library) {
    const char* why = ::dlerror();
    return std::string("the Unicode library could not be loaded: ") + (why ? why : kSoname);
  }
  UnicodeConverters c;
  const bool complete = resolve(library, c.open, MORWICK_EXPANDED_TEXT(ucnv_open)) &&
                        resolve(library, c.close, MORWICK_EXPANDED_TEXT(ucnv_close)) &&
                        resolve(library, c.set_to_unicode_callback, MORWICK_EXPANDED_TEXT(ucnv_setToUCallBack)) &&
                        resolve(library, c.to_unicode, MORWICK_EXPANDED_TEXT(ucnv_toUnicode)) &&
                        resolve(library, c.stop_callback, MORWICK_EXPANDED_TEXT(UCNV_TO_U_CALLBACK_STOP));
  if (!complete) {
    ::dlclose(library);
    return std::string("the Unicode library ") + kSoname + " lacks its converters";
  }
  return c;  // the library stays loaded for the life of the process
}

}  // namespace

Result<const UnicodeConverters*> unicode_converters() {
  static const auto loaded = load();
  if (const auto* why = std::get_if<std::string>(&loaded)) return std::unexpected(Error::encoding(*why));
  return &std::get<UnicodeConverters>(loaded);
}

}  // namespace morwick::tds
