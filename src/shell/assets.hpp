#pragma once
// The page's files as the executable carries them: each one Brotli-compressed, looked up by its
// request path and inflated anew for every request. Nothing here knows about GTK.
#include <cstddef>
#include <expected>
#include <span>
#include <string>
#include <string_view>

namespace shell {

struct Asset {
    std::string_view path;  // begins with "/", e.g. "/assets/index-D2o1V2u4.js"
    const unsigned char* data;  // Brotli stream
    std::size_t size;
};

// The table generated at build time from the page build (see tools/pack_assets.cpp).
std::span<const Asset> embedded_assets();
// The 32x32 window icon (PNG bytes, not compressed).
std::span<const unsigned char> embedded_window_icon();

// Percent-decodes a URI path; invalid UTF-8 in the result becomes U+FFFD.
std::string percent_decode(std::string_view path);

// The lookup rules of the asset service: decode, drop one leading "/", "" → "index.html"; then try
// the path, path + ".html", path + "/index.html" and finally "index.html".
// Fails with "asset not found: " + the decoded path when none of them exists.
std::expected<const Asset*, std::string> find_asset(std::span<const Asset> table, std::string_view request_path);

// The MIME type the web view gets for a file: by extension, else by a look at the content.
std::string content_type_for(std::string_view path, std::string_view content);

// Inflates one asset into a new buffer (4 KiB input and output steps).
std::expected<std::string, std::string> inflate_asset(const Asset& asset);

}  // namespace shell
