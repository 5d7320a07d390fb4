#pragma once
// Cutting a SQL Server script into the batches that its GO lines separate. The server does not
// know GO; the splitter knows strings, quoted names and comments well enough never to take a GO
// inside them for a separator.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace db::batches {

struct Batch {
    std::string sql_text;      // trailing white space removed, leading white space kept
    std::uint64_t repeat = 1;  // how many times the batch runs
};

std::vector<Batch> split_batches(std::string_view text);

// The repeat count of a line that begins with "G"/"g" when the line is a GO separator
// (the line excludes its line feed); nullopt when it is ordinary text.
std::optional<std::uint64_t> go_repeat_count(std::string_view line);

}  // namespace db::batches
