#pragma once
// Typed reads of one cell. Each target accepts exactly the value kinds listed in from_sql.cpp;
// any other kind is a Conversion error "cannot interpret <cell> as a(n) <target> value".
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include "morwick/error.hpp"
#include "morwick/types.hpp"

namespace morwick {

struct CalendarDate {
  int year = 1;
  unsigned month = 1;
  unsigned day = 1;
  bool operator==(const CalendarDate&) const = default;
};
struct TimeOfDay {
  unsigned hour = 0, minute = 0, second = 0;
  std::uint32_t nanosecond = 0;
  bool operator==(const TimeOfDay&) const = default;
};
struct LocalDateTime {
  CalendarDate date;
  TimeOfDay time;
  bool operator==(const LocalDateTime&) const = default;
};
// A local date and time together with its offset from UTC in seconds.
struct OffsetDateTime {
  LocalDateTime local;
  std::int32_t offset_seconds = 0;
  bool operator==(const OffsetDateTime&) const = default;
};

using ByteSpan = std::span<const std::uint8_t>;

template <class T>
Result<std::optional<T>> from_sql(const ColumnData& cell);

template <> Result<std::optional<bool>> from_sql<bool>(const ColumnData&);
template <> Result<std::optional<std::uint8_t>> from_sql<std::uint8_t>(const ColumnData&);
template <> Result<std::optional<std::int16_t>> from_sql<std::int16_t>(const ColumnData&);
template <> Result<std::optional<std::int32_t>> from_sql<std::int32_t>(const ColumnData&);
template <> Result<std::optional<std::int64_t>> from_sql<std::int64_t>(const ColumnData&);
template <> Result<std::optional<float>> from_sql<float>(const ColumnData&);
template <> Result<std::optional<double>> from_sql<double>(const ColumnData&);
template <> Result<std::optional<Numeric>> from_sql<Numeric>(const ColumnData&);
template <> Result<std::optional<std::string_view>> from_sql<std::string_view>(const ColumnData&);
template <> Result<std::optional<ByteSpan>> from_sql<ByteSpan>(const ColumnData&);
template <> Result<std::optional<CalendarDate>> from_sql<CalendarDate>(const ColumnData&);
template <> Result<std::optional<TimeOfDay>> from_sql<TimeOfDay>(const ColumnData&);
template <> Result<std::optional<LocalDateTime>> from_sql<LocalDateTime>(const ColumnData&);
template <> Result<std::optional<OffsetDateTime>> from_sql<OffsetDateTime>(const ColumnData&);
template <> Result<std::optional<Uuid>> from_sql<Uuid>(const ColumnData&);

}  // namespace morwick
