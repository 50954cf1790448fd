// Stored field values: the sign-transformed encodings, day numbers, code pages and German display
// texts, including values a damaged file may hold.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "PxFormat.h"
#include "PxValue.h"
#include "Val.h"
#include "read_test_util.h"

using namespace bde::px;
using rtest::Bytes;

namespace {
Bytes Enc(int64_t v, size_t n) {
  Bytes b(n);
  EncodeInteger(v, b);
  return b;
}
Bytes EncD(double v) {
  Bytes b(8);
  EncodeDouble(v, b);
  return b;
}
std::string Show(uint8_t type, uint8_t size, const Bytes& raw, uint16_t cp = 1252) {
  return DisplayText(type, size, raw, cp);
}
}  // namespace

TEST(PxValue, IntegerAndDoubleEncodingsAsStored) {
  struct I {
    int64_t v;
    size_t n;
    Bytes raw;
  };
  const I ints[] = {{40, 2, {0x80, 0x28}},
                    {-40, 2, {0x7F, 0xD8}},
                    {0, 2, {0x80, 0x00}},
                    {1, 4, {0x80, 0x00, 0x00, 0x01}},
                    {40271000, 4, {0x82, 0x66, 0x7C, 0x98}},  // 11:11:11
                    {730006, 4, {0x80, 0x0B, 0x23, 0x96}},    // 1999-09-09
                    {-2147483647, 4, {0x00, 0x00, 0x00, 0x01}}};
  for (const auto& c : ints) {
    EXPECT_EQ(Enc(c.v, c.n), c.raw) << c.v;
    EXPECT_EQ(DecodeInteger(c.raw), c.v);
  }
  EXPECT_FALSE(DecodeInteger(Bytes{0, 0}).has_value());
  EXPECT_FALSE(DecodeInteger(Bytes{0, 0, 0, 0}).has_value());

  struct D {
    double v;
    Bytes raw;
  };
  const D doubles[] = {{40.0, {0xC0, 0x44, 0, 0, 0, 0, 0, 0}},
                       {0.0, {0x80, 0, 0, 0, 0, 0, 0, 0}},
                       {-40.0, {0x3F, 0xBB, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}}};
  for (const auto& c : doubles) {
    EXPECT_EQ(EncD(c.v), c.raw) << c.v;
    EXPECT_EQ(DecodeDouble(c.raw), c.v);
  }
  EXPECT_EQ(EncD(-0.0), EncD(0.0));
  EXPECT_FALSE(DecodeDouble(Bytes(8, 0)).has_value());
}

TEST(PxValue, DayNumbersFollowTheProlepticCalendar) {
  EXPECT_EQ(DayNumberFromDate(1, 1, 1), 1);
  EXPECT_EQ(DayNumberFromDate(1970, 1, 1), 719163);
  EXPECT_EQ(DayNumberFromDate(1999, 9, 9), 730006);
  for (int64_t n = -800000; n <= 800000; n += 997) {
    const CivilDate c = DateFromDayNumber(n);
    ASSERT_EQ(DayNumberFromDate(c.year, c.month, c.day), n);
  }
  EXPECT_EQ(FormatDate(DayNumberFromDate(2000, 2, 29)), "29.02.2000");
  EXPECT_EQ(FormatDate(DayNumberFromDate(2000, 2, 29) + 1), "01.03.2000");
  EXPECT_EQ(FormatDate(DayNumberFromDate(1900, 2, 28) + 1), "01.03.1900");
  EXPECT_EQ(FormatDate(0), "31.12.0000");
  EXPECT_EQ(FormatDate(-366), "31.12.-0001");
}

TEST(PxValue, GermanDisplayTexts) {
  struct C {
    uint8_t type;
    uint8_t size;
    Bytes raw;
    std::string text;
  };
  const C cases[] = {
      {ftype::Short, 2, Enc(-40, 2), "-40"},
      {ftype::Long, 4, Enc(123456789, 4), "123456789"},
      {ftype::AutoInc, 4, Enc(7, 4), "7"},
      {ftype::Date, 4, Enc(730006, 4), "09.09.1999"},
      {ftype::Time, 4, Enc(40271000, 4), "11:11:11"},
      {ftype::Time, 4, Enc(1234, 4), "00:00:01,234"},
      {ftype::Timestamp, 8, EncD(63190926671000.0), "10.06.2003 11:11:11"},
      {ftype::Number, 8, EncD(13.5), "13,5"},
      {ftype::Number, 8, EncD(-0.25), "-0,25"},
      {ftype::Number, 8, EncD(1e20), "1E+20"},
      {ftype::Money, 8, EncD(-1234.5), "-1.234,50"},
      {ftype::Money, 8, EncD(1000000), "1.000.000,00"},
      {ftype::Money, 8, EncD(0.004), "0,00"},
      {ftype::Money, 8, EncD(-0.001), "0,00"},
      {ftype::Logical, 1, {0x81}, "Wahr"},
      {ftype::Logical, 1, {0x80}, "Falsch"},
      {ftype::Logical, 1, {0x00}, ""},
      {ftype::Bytes, 3, {0x0A, 0xFF, 0x00}, "0AFF00"},
      {ftype::Bytes, 2, {0x00, 0x00}, ""},
      {ftype::Bcd, 6, {0xC6, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x13, 0x12, 0x34, 0x57}, "13,123457"},
      {ftype::Bcd, 6, {0x46, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xBF, 0xFF, 0xFF, 0xFF},
       "-40,000000"},
      {ftype::Bcd, 0, {0xC0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x01, 0x23}, "123"},
      {ftype::Bcd, 6, {0x06, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, ""},  // null as Paradox writes it
      {ftype::Alpha, 5, {'A', 'b', 0, 'x', 'y'}, "Ab"},
      {ftype::Alpha, 3, {'A', 'B', 'C'}, "ABC"},  // full: no NUL
      // Values only a damaged file holds show as "?", never as a wrong value or a crash.
      {ftype::Date, 4, Enc(2147483647, 4), "?"},
      {ftype::Time, 4, Enc(-5, 4), "?"},
      {ftype::Time, 4, Enc(86400000, 4), "?"},
      {ftype::Timestamp, 8, EncD(std::numeric_limits<double>::quiet_NaN()), "?"},
      {ftype::Timestamp, 8, EncD(1e300), "?"},
      {ftype::Number, 8, EncD(std::numeric_limits<double>::infinity()), "?"},
      {ftype::Bcd, 6, {0xC6, 0xAA, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, "?"},
  };
  for (const auto& c : cases) EXPECT_EQ(Show(c.type, c.size, c.raw), c.text) << "type " << int(c.type);
  EXPECT_EQ(Show(ftype::Graphic, 10, Bytes(10, 0x11)), "");  // BLOBs have no display text
}

TEST(PxValue, CodePagesToUtf8AndBack) {
  struct C {
    uint16_t cp;
    Bytes raw;
    std::string text;
  };
  const C cases[] = {
      {1252, {'F', 0xFC, 'n', 'f'}, "Fünf"},
      {1252, {0x80, ' ', 0xDF}, "€ ß"},
      {850, {0x81, 0x84, 0x94, 0xE1, 0x9A}, "üäößÜ"},
      {437, {0x8E, 0x99, 0xE1}, "ÄÖß"},
      {437, {0xC9, 0xCD}, "╔═"},
      {0, {0x81}, "ü"},     // no code page recorded (Paradox 3): 437
      {1250, {0xFC}, "ü"},  // other Windows code pages: read as 1252
  };
  for (const auto& c : cases) {
    EXPECT_EQ(DecodeText(c.raw, c.cp), c.text) << c.cp;
    Bytes back;
    EXPECT_TRUE(EncodeText(c.text, c.cp == 0 ? 437 : c.cp, back));
    EXPECT_EQ(back, c.raw) << c.cp;
  }
  Bytes out;
  EXPECT_FALSE(EncodeText("€", 437, out));
  EXPECT_EQ(out, Bytes{'?'});
  EXPECT_FALSE(EncodeText(std::string("\xC3", 1), 1252, out));  // broken UTF-8
}

TEST(ValChecks, RequiredFlagsAndDamage) {
  TOLVANE_NEED_FIXTURE(rtest::Fixture("required/C.VAL"));
  auto headerOf = [](const char* rel) {
    Header h;
    HeaderError e;
    EXPECT_TRUE(ParseHeader(rtest::ReadBytes(rtest::Fixture(rel)), h, e));
    return h;
  };
  struct C {
    const char* db;
    const char* val;
    std::vector<bool> required;
  };
  const C cases[] = {
      {"required/C.DB", "required/C.VAL", {true, true, false}},
      {"required/logical.db", "required/logical.val", {true}},
      {"typsammlung/TypSammlung.DB", "typsammlung/TypSammlung.VAL", std::vector<bool>(14, false)},
      {"two-level/ZIPCODES.DB", "two-level/ZIPCODES.VAL", std::vector<bool>(3, false)},
      // Paradox 3.0 layout: the same check records, no footer.
      {"v3/FILMS.DB", "v3/FILMS.VAL", std::vector<bool>(9, false)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.val);
    const Header h = headerOf(c.db);
    bde::detail::ValChecks checks;
    std::string error;
    ASSERT_TRUE(bde::detail::ParseValChecks(rtest::ReadBytes(rtest::Fixture(c.val)), h, checks, error)) << error;
    EXPECT_EQ(checks.required, c.required);
    // Every cut of the file is refused or read without leaving it.
    const Bytes whole = rtest::ReadBytes(rtest::Fixture(c.val));
    for (size_t n = 0; n < whole.size(); n += 7) {
      const Bytes cut(whole.begin(), whole.begin() + static_cast<ptrdiff_t>(n));
      bde::detail::ParseValChecks(cut, h, checks, error);
    }
  }
  Bytes val = rtest::ReadBytes(rtest::Fixture("required/C.VAL"));
  val[0x35] = 9;  // the first check names field 10 of a three-field table
  bde::detail::ValChecks checks;
  std::string error;
  EXPECT_FALSE(bde::detail::ParseValChecks(val, headerOf("required/C.DB"), checks, error));
  EXPECT_FALSE(error.empty());
}
