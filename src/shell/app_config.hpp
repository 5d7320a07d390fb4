#pragma once
// The compiled-in application configuration: nothing of it is read at run time.
#include <string_view>

namespace shell {

inline constexpr const char* kProductName = "Dunmarrow";
inline constexpr const char* kVersion = "0.4.10";
inline constexpr const char* kIdentifier = "com.pellith.dunmarrow";
inline constexpr const char* kDescription = "A lightweight desktop SQL editor and database client.";
inline constexpr int kWindowWidth = 1360;
inline constexpr int kWindowHeight = 860;
inline constexpr int kWindowMinWidth = 900;
inline constexpr int kWindowMinHeight = 600;

// The page is served from its own scheme under one fixed host, so it has one stable origin
// (local storage is kept per origin).
inline constexpr const char* kAppScheme = "dunmarrow";
inline constexpr const char* kAppOrigin = "dunmarrow://app";
inline constexpr const char* kStartPage = "dunmarrow://app/index.html";
// The start page as loaded again after the page's process ended unexpectedly: the fragment lets
// the page tell the user once (the page removes it, so a later reload says nothing).
inline constexpr const char* kStartPageAfterCrash = "dunmarrow://app/index.html#after-crash";

// Whether a URI belongs to the app's own page ("dunmarrow://app" and below).
bool is_app_uri(std::string_view uri);

}  // namespace shell
