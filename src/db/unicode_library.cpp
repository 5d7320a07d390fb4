#include "db/unicode_library.hpp"

#include <unicode/uvernum.h>

#include <cstdio>

#include "base/shared_library.hpp"

namespace db::unicode {
namespace {

// ICU names its library and every function after its major version (u_charType is
// u_charType_72): the names of the headers above are the ones to ask for.
#define DUNMARROW_TEXT(x) #x
#define DUNMARROW_EXPANDED_TEXT(x) DUNMARROW_TEXT(x)
constexpr const char* kSoname = "libicuuc.so." DUNMARROW_EXPANDED_TEXT(U_ICU_VERSION_MAJOR_NUM);

Classes open_library() {
    auto opened = shared_library::open(kSoname, "the Unicode library");
    if (!opened) {
        std::fprintf(stderr, "dunmarrow: %s\n", opened.error().c_str());
        return {};
    }
    Classes found;
    found.has_binary_property = reinterpret_cast<decltype(found.has_binary_property)>(
        shared_library::function(*opened, DUNMARROW_EXPANDED_TEXT(u_hasBinaryProperty)));
    found.char_type = reinterpret_cast<decltype(found.char_type)>(
        shared_library::function(*opened, DUNMARROW_EXPANDED_TEXT(u_charType)));
    if (!found.has_binary_property || !found.char_type) {
        std::fprintf(stderr, "dunmarrow: the Unicode library %s lacks its character classes\n", kSoname);
        shared_library::close(*opened);
        return {};
    }
    return found;  // the library stays loaded for the life of the process
}

}  // namespace

const Classes* classes() {
    static const Classes loaded = open_library();
    return loaded.has_binary_property ? &loaded : nullptr;
}

}  // namespace db::unicode
