/*
 * Checks value types and from_sql conversions directly on ColumnData, with no wire involved.
 * Numeric and Time report their precision and wire lengths. from_sql turns a column value into a
 * C++ type, giving an empty optional for an accepted null and an error for a kind it does not
 * take. Calendar conversions turn day and tick counts into dates and times, and fail with a
 * conversion error when the result leaves the calendar.
 */
#include <gtest/gtest.h>

#include "morwick/from_sql.hpp"
#include "tds/column_data.hpp"
#include "wire_builder.hpp"

using namespace morwick;
using CK = ColumnData::Kind;

TEST(Numeric, PrecisionLengthAndDebugForm) {
  // The value 1 at scale 3 is 0.001; the expected precision is 4 and the wire length 5.
  auto a = Numeric::new_with_scale(1, 3);
  EXPECT_EQ(a.precision(), 4);
  EXPECT_EQ(a.len(), 5);
  Int128 e20 = 1;
  for (int i = 0; i < 20; ++i) e20 *= 10;
  // 10^20 has 21 digits, giving precision 21 and a 13-byte length.
  auto b = Numeric::new_with_scale(e20, 0);
  EXPECT_EQ(b.precision(), 21);
  EXPECT_EQ(b.len(), 13);
  EXPECT_EQ(Numeric::new_with_scale(12345, 2).debug_string(), "123.45");
  EXPECT_EQ(Numeric::new_with_scale(-12345, 2).debug_string(), "-123.45");
  EXPECT_EQ(Numeric::new_with_scale(5, 3).debug_string(), "0.005");
  // Both parts carry the sign: -123.45 splits into -123 and -45.
  EXPECT_EQ(Numeric::new_with_scale(-12345, 2).int_part(), -123);
  EXPECT_EQ(Numeric::new_with_scale(-12345, 2).dec_part(), -45);
  // Scale 0 gives 3 bytes, scale 3 gives 4 and scale 7 gives 5; scale 8 is rejected as a protocol
  // error.
  EXPECT_EQ((Time{0, 0}.len().value()), 3);
  EXPECT_EQ((Time{0, 3}.len().value()), 4);
  EXPECT_EQ((Time{0, 7}.len().value()), 5);
  EXPECT_EQ(Time({0, 8}).len().error().to_string(), "Protocol error: timen: invalid scale 8");
}

TEST(FromSql, KindsAndAbsentValues) {
  EXPECT_EQ(from_sql<bool>(ColumnData::bit(true)).value(), true);
  EXPECT_EQ(from_sql<bool>(ColumnData::null(CK::Bit)).value(), std::nullopt);
  // A non-null value of another kind is an error, not an empty result, and the message shows the
  // value in debug form.
  auto bad = from_sql<std::int32_t>(ColumnData::bit(true));
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().to_string(), "Conversion error: cannot interpret Bit(Some(true)) as an i32 value");
  EXPECT_EQ(from_sql<std::int64_t>(ColumnData::null(CK::I64)).value(), std::nullopt);
  // A null is not accepted for every kind: a null I64 read as i32 fails, while null I32 and U8
  // read as other integer widths give an empty optional.
  EXPECT_FALSE(from_sql<std::int32_t>(ColumnData::null(CK::I64)));
  EXPECT_EQ(from_sql<std::uint8_t>(ColumnData::null(CK::I32)).value(), std::nullopt);
  EXPECT_EQ(from_sql<std::int16_t>(ColumnData::null(CK::U8)).value(), std::nullopt);
  EXPECT_EQ(from_sql<std::int32_t>(ColumnData::null(CK::U8)).value(), std::nullopt);
  EXPECT_FALSE(from_sql<std::int32_t>(ColumnData::i16(1)));  // no widening
  EXPECT_EQ(from_sql<std::uint8_t>(ColumnData::u8(3)).value(), 3);
  EXPECT_EQ(from_sql<double>(ColumnData::f64(1.5)).value(), 1.5);
  // f32 does not widen to double either.
  EXPECT_FALSE(from_sql<double>(ColumnData::f32(1.5f)));
  EXPECT_EQ(from_sql<std::string_view>(ColumnData::string("x")).value(), "x");
  EXPECT_EQ(from_sql<std::string_view>(ColumnData::i32(1)).error().to_string(),
            "Conversion error: cannot interpret I32(Some(1)) as a String value");
  EXPECT_EQ(from_sql<std::uint8_t>(ColumnData::string("x")).error().to_string(),
            "Conversion error: cannot interpret String(Some(\"x\")) as an u8 value");
  auto bytes = from_sql<ByteSpan>(ColumnData::binary({1, 2})).value();
  ASSERT_TRUE(bytes);
  EXPECT_EQ(bytes->size(), 2u);
  EXPECT_TRUE(from_sql<Numeric>(ColumnData::numeric(Numeric::new_with_scale(1, 1))).value());
  EXPECT_TRUE(from_sql<Uuid>(ColumnData::guid({})).value());
}

TEST(FromSql, CalendarConversions) {
  // Dates count days from 0001-01-01: day 0 is that date and day 738000 is 2021-07-30.
  EXPECT_EQ(from_sql<CalendarDate>(ColumnData::date({0})).value(), (CalendarDate{1, 1, 1}));
  EXPECT_EQ(from_sql<CalendarDate>(ColumnData::date({738000})).value(), (CalendarDate{2021, 7, 30}));
  // Time ticks are units of 10^-scale seconds. 10,000,000 at scale 7 is one second, and 86,400,001
  // at scale 3 is one millisecond past a full day, which wraps to 00:00:00.001.
  EXPECT_EQ(from_sql<TimeOfDay>(ColumnData::time({10000000, 7})).value(), (TimeOfDay{0, 0, 1, 0}));
  EXPECT_EQ(from_sql<TimeOfDay>(ColumnData::time({86400001, 3})).value(), (TimeOfDay{0, 0, 0, 1000000}));
  // Datetime ticks are 1/300 s from 1900-01-01, so 300 ticks is one second and one tick is
  // 3,333,333 whole nanoseconds.
  EXPECT_EQ(from_sql<LocalDateTime>(ColumnData::datetime({0, 300})).value(), (LocalDateTime{{1900, 1, 1}, {0, 0, 1, 0}}));
  EXPECT_EQ(from_sql<LocalDateTime>(ColumnData::datetime({0, 1})).value(), (LocalDateTime{{1900, 1, 1}, {0, 0, 0, 3333333}}));
  // Smalldatetime counts days and minutes: day 1 with 90 minutes is 1900-01-02 01:30.
  EXPECT_EQ(from_sql<LocalDateTime>(ColumnData::smalldatetime({1, 90})).value(), (LocalDateTime{{1900, 1, 2}, {1, 30, 0, 0}}));
  EXPECT_EQ(from_sql<LocalDateTime>(ColumnData::datetime2({{738000}, {10000000, 7}})).value(),
            (LocalDateTime{{2021, 7, 30}, {0, 0, 1, 0}}));
  // 2024-01-01 10:00 UTC with offset +120 minutes is 12:00 local.
  std::uint32_t d2024 = 738885;
  // The 120-minute offset is also reported as 7200 seconds.
  auto off = from_sql<OffsetDateTime>(ColumnData::datetimeoffset({{{d2024}, {36000, 0}}, 120})).value();
  ASSERT_TRUE(off);
  EXPECT_EQ(off->local, (LocalDateTime{{2024, 1, 1}, {12, 0, 0, 0}}));
  EXPECT_EQ(off->offset_seconds, 7200);
  // 01:00 UTC with an offset of -120 minutes falls back into the previous day and year.
  auto back = from_sql<OffsetDateTime>(ColumnData::datetimeoffset({{{d2024}, {3600, 0}}, -120})).value();
  EXPECT_EQ(back->local, (LocalDateTime{{2023, 12, 31}, {23, 0, 0, 0}}));
  EXPECT_EQ(from_sql<LocalDateTime>(ColumnData::null(CK::DateTime2)).value(), std::nullopt);
}

TEST(FromSql, OutOfRangeValuesAreConversionErrors) {
  // Each value leaves the calendar: 2^24-1 days, day counts far after or before the supported
  // range, and 86400*300 datetime ticks and 1440 smalldatetime minutes, each exactly one whole
  // day. date_time selects LocalDateTime, which must fail with Kind::Conversion.
  struct Case {
    ColumnData v;
    bool date_time;
  } cases[] = {
      {ColumnData::date({(1u << 24) - 1}), false},
      {ColumnData::datetime({2147483647, 0}), true},
      {ColumnData::datetime({-700000, 0}), true},
      {ColumnData::datetime({0, 86400u * 300u}), true},
      {ColumnData::smalldatetime({0, 1440}), true},
      {ColumnData::datetime2({{(1u << 24) - 1}, {0, 0}}), true},
  };
  for (const auto& c : cases) {
    if (c.date_time) {
      auto r = from_sql<LocalDateTime>(c.v);
      ASSERT_FALSE(r) << c.v.debug_string();
      EXPECT_EQ(r.error().kind(), Error::Kind::Conversion);
    } else {
      EXPECT_FALSE(from_sql<CalendarDate>(c.v));
    }
  }
  // An offset of 1440 minutes is a full day and is rejected. For the wrapped time below, 2^40-1
  // ticks of 100 ns is about 109,951 s; less one day of 86,400 s, that leaves about 23,551 s,
  // which is hour 6.
  EXPECT_FALSE(from_sql<OffsetDateTime>(ColumnData::datetimeoffset({{{1}, {0, 0}}, 1440})));
  // A time past midnight wraps as the type promises.
  EXPECT_EQ(from_sql<TimeOfDay>(ColumnData::time({(1ull << 40) - 1, 7})).value()->hour, 6u);
}

TEST(Uuid, Text) {
  Uuid u;
  // The bytes 0x00, 0x11, …, 0xFF print in stored order, with hyphens after 4, 6, 8 and 10 bytes.
  for (int i = 0; i < 16; ++i) u.bytes[i] = static_cast<std::uint8_t>(i * 17);
  EXPECT_EQ(u.to_string(), "00112233-4455-6677-8899-aabbccddeeff");
}
