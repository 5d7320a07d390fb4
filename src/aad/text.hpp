#pragma once
// Small text helpers of the sign-in: the two URL encodings, HTML
// escaping and the check that keeps a tenant to one safe URL path segment.
#include <expected>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace aad {

using FormPairs = std::vector<std::pair<std::string, std::string>>;

// Query-value encoding of the authorize URL: unreserved bytes (A-Z a-z 0-9 - . _ ~) are kept,
// every other byte is "%" and two upper-case hex digits (a blank is "%20").
std::string percent_encode(std::string_view value);

// application/x-www-form-urlencoded: A-Z a-z 0-9 * - . _ kept, blank as "+", the rest "%XX".
std::string form_encode(const FormPairs& pairs);

// Decodes a redirect query value: "+" is a blank, "%" with two hex digits is that byte,
// any other "%" stays; the result is repaired UTF-8.
std::string percent_decode(std::string_view raw);

// Replaces & < > " ' by character references.
std::string html_escape(std::string_view text);

// The tenant goes into URL paths unencoded, so it must be one plain segment: letters, digits,
// ".", "-" and "_" only, and not a dot segment.
std::expected<void, std::string> check_tenant(std::string_view tenant);

}  // namespace aad
