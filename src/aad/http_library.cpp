// libcurl, loaded at the first token request rather than at program start.
//
// libcurl brings a dozen libraries of its own (HTTP/2, IDN, SSH, RTMP, PSL) that only an Entra
// sign-in needs; every other start of the program would map and relocate them for nothing. The
// token endpoint calls libcurl's functions by their usual names: they are defined here as
// forwards into the library, which a token request loads first (load_http_library).
#define CURL_DISABLE_TYPECHECK  // the checking macros would rename the definitions below
#include <curl/curl.h>

#include "aad/http_library.hpp"
#include "base/shared_library.hpp"

#include <cstdarg>
#include <cstdlib>
#include <string>
#include <utility>

namespace aad {
namespace {

// The library's name carries its ABI version, the one the header above describes.
constexpr const char* kSoname = "libcurl.so.4";

struct Api {
    decltype(&::curl_global_init) global_init = nullptr;
    decltype(&::curl_easy_init) easy_init = nullptr;
    decltype(&::curl_easy_cleanup) easy_cleanup = nullptr;
    decltype(&::curl_easy_setopt) easy_setopt = nullptr;
    decltype(&::curl_easy_perform) easy_perform = nullptr;
    decltype(&::curl_easy_getinfo) easy_getinfo = nullptr;
    decltype(&::curl_easy_strerror) easy_strerror = nullptr;
    decltype(&::curl_slist_append) slist_append = nullptr;
    decltype(&::curl_slist_free_all) slist_free_all = nullptr;
    bool loaded = false;
    std::string error;
};

template <typename F>
bool resolve(void* handle, F& slot, const char* name) {
    slot = reinterpret_cast<F>(shared_library::function(handle, name));
    return slot != nullptr;
}

Api open_library() {
    Api api;
    auto opened = shared_library::open(kSoname, "the HTTP client library");
    if (!opened) {
        api.error = std::move(opened.error());
        return api;
    }
    void* handle = *opened;
    const bool all = resolve(handle, api.global_init, "curl_global_init") &&
                     resolve(handle, api.easy_init, "curl_easy_init") &&
                     resolve(handle, api.easy_cleanup, "curl_easy_cleanup") &&
                     resolve(handle, api.easy_setopt, "curl_easy_setopt") &&
                     resolve(handle, api.easy_perform, "curl_easy_perform") &&
                     resolve(handle, api.easy_getinfo, "curl_easy_getinfo") &&
                     resolve(handle, api.easy_strerror, "curl_easy_strerror") &&
                     resolve(handle, api.slist_append, "curl_slist_append") &&
                     resolve(handle, api.slist_free_all, "curl_slist_free_all");
    if (!all) {
        shared_library::close(handle);
        api = Api{};
        api.error = std::string("the HTTP client library ") + kSoname + " lacks a function it needs";
        return api;
    }
    api.loaded = true;  // the handle is kept for the life of the process
    return api;
}

const Api& api() {
    static const Api loaded = open_library();
    return loaded;
}

}  // namespace

std::expected<void, std::string> load_http_library() {
    const Api& loaded = api();
    if (!loaded.loaded) return std::unexpected(loaded.error);
    return {};
}

}  // namespace aad

// Without the library every call fails the way libcurl itself reports being unable to start:
// no client is made (curl_easy_init gives null), so a token request fails with its usual text.
CURLcode curl_global_init(long flags) {
    const auto& a = aad::api();
    return a.loaded ? a.global_init(flags) : CURLE_FAILED_INIT;
}
CURL* curl_easy_init(void) {
    const auto& a = aad::api();
    return a.loaded ? a.easy_init() : nullptr;
}
void curl_easy_cleanup(CURL* curl) {
    if (curl) aad::api().easy_cleanup(curl);
}
CURLcode curl_easy_setopt(CURL* curl, CURLoption option, ...) {
    const auto& a = aad::api();
    if (!a.loaded) return CURLE_FAILED_INIT;
    // The value's type follows from the option's number range, as libcurl reads it.
    std::va_list args;
    va_start(args, option);
    CURLcode code;
    if (option < CURLOPTTYPE_OBJECTPOINT) {
        code = a.easy_setopt(curl, option, va_arg(args, long));
    } else if (option < CURLOPTTYPE_FUNCTIONPOINT) {
        code = a.easy_setopt(curl, option, va_arg(args, void*));
    } else if (option < CURLOPTTYPE_OFF_T) {
        code = a.easy_setopt(curl, option, va_arg(args, void (*)()));
    } else if (option < CURLOPTTYPE_BLOB) {
        code = a.easy_setopt(curl, option, va_arg(args, curl_off_t));
    } else {
        code = a.easy_setopt(curl, option, va_arg(args, void*));
    }
    va_end(args);
    return code;
}
CURLcode curl_easy_perform(CURL* curl) {
    const auto& a = aad::api();
    return a.loaded ? a.easy_perform(curl) : CURLE_FAILED_INIT;
}
CURLcode curl_easy_getinfo(CURL* curl, CURLINFO info, ...) {
    const auto& a = aad::api();
    if (!a.loaded) return CURLE_FAILED_INIT;
    // Every piece of information is written through a pointer.
    std::va_list args;
    va_start(args, info);
    const CURLcode code = a.easy_getinfo(curl, info, va_arg(args, void*));
    va_end(args);
    return code;
}
const char* curl_easy_strerror(CURLcode code) {
    const auto& a = aad::api();
    return a.loaded ? a.easy_strerror(code) : "the HTTP client library could not be loaded";
}
curl_slist* curl_slist_append(curl_slist* list, const char* data) {
    const auto& a = aad::api();
    return a.loaded ? a.slist_append(list, data) : nullptr;
}
void curl_slist_free_all(curl_slist* list) {
    if (list) aad::api().slist_free_all(list);
}
