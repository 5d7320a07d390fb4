#pragma once
// The value of a JSON or JSONB cell as a JSON value of the reply: compact, object members in
// ascending byte order of their keys (the last of a repeated key kept), and every number written
// with exactly the text the server sent. Numbers never pass through a double, so a 30-digit
// integer or 1e400 stays what the document holds.
#include <optional>
#include <string>
#include <string_view>

namespace db {

// The compact form of `document`, or none when it is not one whole JSON value.
std::optional<std::string> normalize_json_document(std::string_view document);

}  // namespace db
