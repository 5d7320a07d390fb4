// Typed reads of cells, with the calendar conversions of the wire counts.
#include "morwick/from_sql.hpp"

#include <fmt/format.h>

namespace morwick {

namespace {
using K = ColumnData::Kind;

// An empty optional stands for SQL NULL, and an error for a cell that cannot be read as T.
template <class T>
using R = Result<std::optional<T>>;

// The message names the cell through its debug string, for example "cannot interpret ... as an i32
// value".
Error cannot(const ColumnData& c, const char* article, const char* word) {
  return Error::conversion(fmt::format("cannot interpret {} as {} {} value", c.debug_string(), article, word));
}

// Proleptic Gregorian civil date of a day number counted from 1970-01-01.
CalendarDate civil_from_days(std::int64_t z) {
  // Worked example: z = 0 gives era 4, doe 135080, yoe 369, doy 306 and mp 10, which yields day 1,
  // month 1 and year 1969 + 1 = 1970, so 1970-01-01.
  z += 719468;
  std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  std::int64_t doe = z - era * 146097;
  std::int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  std::int64_t y = yoe + era * 400;
  std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  std::int64_t mp = (5 * doy + 2) / 153;
  std::int64_t d = doy - (153 * mp + 2) / 5 + 1;
  std::int64_t m = mp < 10 ? mp + 3 : mp - 9;
  return CalendarDate{static_cast<int>(y + (m <= 2)), static_cast<unsigned>(m), static_cast<unsigned>(d)};
}

constexpr std::int64_t kDays0001 = -719162;  // 0001-01-01 from 1970-01-01
constexpr std::int64_t kDays1900 = -25567;   // 1900-01-01 from 1970-01-01
constexpr std::int64_t kDaysMax = 2932896;   // 9999-12-31 from 1970-01-01
constexpr std::uint64_t kNanosPerDay = 86400ull * 1000000000ull;

// Dates outside the years 1 to 9999 are not what SQL Server produces; they are refused.
// Consecutive rows mostly share their day, so the last day's date is kept per thread.
std::optional<CalendarDate> date_from_epoch_days(std::int64_t days) {
  // The range check comes before the cache, so an out-of-range day never replaces the cached date.
  if (days < kDays0001 || days > kDaysMax) return std::nullopt;
  // The initial value lies outside the accepted range, so the first call on each thread always
  // computes the date.
  thread_local std::int64_t last_days = kDays0001 - 1;
  thread_local CalendarDate last_date{};
  if (days != last_days) {
    last_date = civil_from_days(days);
    last_days = days;
  }
  return last_date;
}

// Splits nanoseconds into hours, minutes, seconds and the leftover nanoseconds. For example,
// 3723000000123 ns is 1:02:03 plus 123 ns. Callers pass less than one day, which keeps the hours
// between 0 and 23.
TimeOfDay time_from_nanos(std::uint64_t ns) {
  std::uint64_t secs = ns / 1000000000ull;
  return TimeOfDay{static_cast<unsigned>(secs / 3600), static_cast<unsigned>(secs / 60 % 60),
                   static_cast<unsigned>(secs % 60), static_cast<std::uint32_t>(ns % 1000000000ull)};
}

// Scales increments up to nanoseconds by multiplying by ten for each scale step below 9. With
// scale 7, one increment is 100 ns. The 128-bit accumulator keeps the multiplication from
// overflowing, and the result is reduced modulo one day.
std::uint64_t time_nanos(const Time& t) {
  unsigned __int128 ns = t.increments;
  for (int i = t.scale; i < 9; ++i) ns *= 10;
  return static_cast<std::uint64_t>(ns % kNanosPerDay);
}

// Date and time from days since an epoch plus nanoseconds into the day.
std::optional<LocalDateTime> local(std::int64_t epoch_days, std::uint64_t ns) {
  auto d = date_from_epoch_days(epoch_days);
  if (!d) return std::nullopt;
  return LocalDateTime{*d, time_from_nanos(ns)};
}

std::optional<LocalDateTime> from_datetime(const DateTime& v) {
  // Datetime counts the time of day in three-hundredths of a second, so any value of one full day
  // or more is refused.
  if (v.seconds_fragments >= 86400u * 300u) return std::nullopt;
  // Whole seconds come from an integer division, and the fraction from the remainder. For example,
  // 301 fragments give 1 s plus 301e9/300 mod 1e9 = 3333333 ns.
  std::uint64_t ns = std::uint64_t(v.seconds_fragments / 300) * 1000000000ull +
                     (std::uint64_t(v.seconds_fragments) * 1000000000ull / 300) % 1000000000ull;
  return local(kDays1900 + v.days, ns);
}

std::optional<LocalDateTime> from_smalldatetime(const SmallDateTime& v) {
  // Smalldatetime counts minutes, so 1440 or more would be a full day or more.
  if (v.seconds_fragments >= 1440) return std::nullopt;
  return local(kDays1900 + v.days, std::uint64_t(v.seconds_fragments) * 60ull * 1000000000ull);
}

// Datetime2 counts days from 0001-01-01, unlike the 1900-based datetime kinds.
std::optional<LocalDateTime> from_datetime2(const DateTime2& v) { return local(kDays0001 + v.date.days, time_nanos(v.time)); }

template <class T, K kind>
R<T> plain(const ColumnData& c, const char* word, const char* article = "an") {
  // The kind is checked before NULL, so a NULL of another kind is a conversion error rather than
  // an absent value.
  if (c.kind() != kind) return std::unexpected(cannot(c, article, word));
  if (c.is_null()) return std::optional<T>();
  return std::optional<T>(*c.get<T>());
}

// True only for a NULL cell of exactly kind k.
bool absent_of(const ColumnData& c, K k) { return c.kind() == k && c.is_null(); }
}  // namespace

template <> R<bool> from_sql<bool>(const ColumnData& c) { return plain<bool, K::Bit>(c, "bool"); }
template <> R<std::uint8_t> from_sql<std::uint8_t>(const ColumnData& c) {
  // A NULL I32 cell reads as an absent u8, but a non-NULL I32 still fails the kind check in plain.
  if (absent_of(c, K::I32)) return std::optional<std::uint8_t>();
  return plain<std::uint8_t, K::U8>(c, "u8");
}
template <> R<std::int16_t> from_sql<std::int16_t>(const ColumnData& c) {
  // A NULL U8 or I32 cell also reads as absent, while any non-NULL value must be I16.
  if (absent_of(c, K::U8) || absent_of(c, K::I32)) return std::optional<std::int16_t>();
  return plain<std::int16_t, K::I16>(c, "i16");
}
template <> R<std::int32_t> from_sql<std::int32_t>(const ColumnData& c) {
  if (absent_of(c, K::U8)) return std::optional<std::int32_t>();
  return plain<std::int32_t, K::I32>(c, "i32");
}
template <> R<std::int64_t> from_sql<std::int64_t>(const ColumnData& c) {
  if (absent_of(c, K::U8) || absent_of(c, K::I32)) return std::optional<std::int64_t>();
  return plain<std::int64_t, K::I64>(c, "i64");
}
template <> R<float> from_sql<float>(const ColumnData& c) { return plain<float, K::F32>(c, "f32"); }
template <> R<double> from_sql<double>(const ColumnData& c) { return plain<double, K::F64>(c, "f64"); }
template <> R<Numeric> from_sql<Numeric>(const ColumnData& c) { return plain<Numeric, K::Numeric>(c, "Numeric"); }
template <> R<Uuid> from_sql<Uuid>(const ColumnData& c) { return plain<Uuid, K::Guid>(c, "Uuid"); }

template <> R<std::string_view> from_sql<std::string_view>(const ColumnData& c) {
  if (c.kind() != K::String) return std::unexpected(cannot(c, "a", "String"));
  if (c.is_null()) return std::optional<std::string_view>();
  // The view points into the cell's own string and stays valid only while the cell lives.
  return std::optional<std::string_view>(*c.get<std::string>());
}

template <> R<ByteSpan> from_sql<ByteSpan>(const ColumnData& c) {
  if (c.kind() != K::Binary) return std::unexpected(cannot(c, "a", "ByteSpan"));
  if (c.is_null()) return std::optional<ByteSpan>();
  // Like the string view, the span borrows the cell's byte vector.
  const auto& v = *c.get<std::vector<std::uint8_t>>();
  return std::optional<ByteSpan>(ByteSpan(v.data(), v.size()));
}

template <> R<CalendarDate> from_sql<CalendarDate>(const ColumnData& c) {
  if (c.kind() != K::Date) return std::unexpected(cannot(c, "an", "CalendarDate"));
  if (c.is_null()) return std::optional<CalendarDate>();
  // A day count that lands outside years 1 to 9999 is a conversion error, not NULL.
  auto d = date_from_epoch_days(kDays0001 + c.get<Date>()->days);
  if (!d) return std::unexpected(cannot(c, "an", "CalendarDate"));
  return std::optional<CalendarDate>(*d);
}

template <> R<TimeOfDay> from_sql<TimeOfDay>(const ColumnData& c) {
  if (c.kind() != K::Time) return std::unexpected(cannot(c, "an", "TimeOfDay"));
  if (c.is_null()) return std::optional<TimeOfDay>();
  return std::optional<TimeOfDay>(time_from_nanos(time_nanos(*c.get<Time>())));
}

template <> R<LocalDateTime> from_sql<LocalDateTime>(const ColumnData& c) {
  // NULL is checked separately inside each date-time kind, so a NULL of any other kind reaches the
  // default branch and fails.
  std::optional<LocalDateTime> v;
  switch (c.kind()) {
    case K::DateTime:
      if (c.is_null()) return std::optional<LocalDateTime>();
      v = from_datetime(*c.get<DateTime>());
      break;
    case K::SmallDateTime:
      if (c.is_null()) return std::optional<LocalDateTime>();
      v = from_smalldatetime(*c.get<SmallDateTime>());
      break;
    case K::DateTime2:
      if (c.is_null()) return std::optional<LocalDateTime>();
      v = from_datetime2(*c.get<DateTime2>());
      break;
    default:
      return std::unexpected(cannot(c, "an", "LocalDateTime"));
  }
  // Refused fragments or an out-of-range date end here as a conversion error.
  if (!v) return std::unexpected(cannot(c, "an", "LocalDateTime"));
  return std::optional<LocalDateTime>(*v);
}

template <> R<OffsetDateTime> from_sql<OffsetDateTime>(const ColumnData& c) {
  if (c.kind() != K::DateTimeOffset) return std::unexpected(cannot(c, "an", "OffsetDateTime"));
  if (c.is_null()) return std::optional<OffsetDateTime>();
  const auto& v = *c.get<DateTimeOffset>();
  // The offset is in minutes, and anything beyond ±1439 is refused.
  if (v.offset < -1439 || v.offset > 1439) return std::unexpected(cannot(c, "an", "OffsetDateTime"));
  // The stored date and time are UTC; the local time is UTC plus the offset.
  std::int64_t ns = static_cast<std::int64_t>(time_nanos(v.datetime2.time)) + std::int64_t(v.offset) * 60 * 1000000000ll;
  std::int64_t days = kDays0001 + v.datetime2.date.days;
  std::int64_t nd = static_cast<std::int64_t>(kNanosPerDay);
  // The offset moves the time by less than a day, so one step of at most a day is enough. For
  // example, 23:30 UTC with +60 becomes 00:30 on the next day.
  if (ns < 0) { ns += nd; days -= 1; }
  else if (ns >= nd) { ns -= nd; days += 1; }
  auto l = local(days, static_cast<std::uint64_t>(ns));
  if (!l) return std::unexpected(cannot(c, "an", "OffsetDateTime"));
  // The offset is handed out in seconds: +60 minutes becomes 3600.
  return std::optional<OffsetDateTime>(OffsetDateTime{*l, v.offset * 60});
}

}  // namespace morwick
