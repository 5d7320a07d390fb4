#include "base/shared_library.hpp"

#include <dlfcn.h>

namespace shared_library {

std::expected<void*, std::string> open(const char* soname, std::string_view what) {
    // Its symbols stay its own: the program reaches them only through `function`.
    if (void* library = ::dlopen(soname, RTLD_NOW | RTLD_LOCAL)) return library;
    const char* why = ::dlerror();
    return std::unexpected(std::string(what) + " could not be loaded: " + (why ? why : soname));
}

void* function(void* library, const char* name) { return ::dlsym(library, name); }

void close(void* library) { ::dlclose(library); }

}  // namespace shared_library
