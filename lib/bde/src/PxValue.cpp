#include "PxValue.h"

#include <cmath>
#include <cstdio>
#include <cstring>

#include "PxFormat.h"

namespace bde::px {

namespace {

// Upper halves (0x80-0xFF) of the code pages. Bytes a code page leaves undefined map to the C1 code
// point of the same value, so that they survive a round trip.
constexpr char16_t kCp437[128] = {
    0x00C7, 0x00FC, 0x00E9, 0x00E2, 0x00E4, 0x00E0, 0x00E5, 0x00E7,
    0x00EA, 0x00EB, 0x00E8, 0x00EF, 0x00EE, 0x00EC, 0x00C4, 0x00C5,
    0x00C9, 0x00E6, 0x00C6, 0x00F4, 0x00F6, 0x00F2, 0x00FB, 0x00F9,
    0x00FF, 0x00D6, 0x00DC, 0x00A2, 0x00A3, 0x00A5, 0x20A7, 0x0192,
    0x00E1, 0x00ED, 0x00F3, 0x00FA, 0x00F1, 0x00D1, 0x00AA, 0x00BA,
    0x00BF, 0x2310, 0x00AC, 0x00BD, 0x00BC, 0x00A1, 0x00AB, 0x00BB,
    0x2591, 0x2592, 0x2593, 0x2502, 0x2524, 0x2561, 0x2562, 0x2556,
    0x2555, 0x2563, 0x2551, 0x2557, 0x255D, 0x255C, 0x255B, 0x2510,
    0x2514, 0x2534, 0x252C, 0x251C, 0x2500, 0x253C, 0x255E, 0x255F,
    0x255A, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550, 0x256C, 0x2567,
    0x2568, 0x2564, 0x2565, 0x2559, 0x2558, 0x2552, 0x2553, 0x256B,
    0x256A, 0x2518, 0x250C, 0x2588, 0x2584, 0x258C, 0x2590, 0x2580,
    0x03B1, 0x00DF, 0x0393, 0x03C0, 0x03A3, 0x03C3, 0x00B5, 0x03C4,
    0x03A6, 0x0398, 0x03A9, 0x03B4, 0x221E, 0x03C6, 0x03B5, 0x2229,
    0x2261, 0x00B1, 0x2265, 0x2264, 0x2320, 0x2321, 0x00F7, 0x2248,
    0x00B0, 0x2219, 0x00B7, 0x221A, 0x207F, 0x00B2, 0x25A0, 0x00A0,
};
constexpr char16_t kCp850[128] = {
    0x00C7, 0x00FC, 0x00E9, 0x00E2, 0x00E4, 0x00E0, 0x00E5, 0x00E7,
    0x00EA, 0x00EB, 0x00E8, 0x00EF, 0x00EE, 0x00EC, 0x00C4, 0x00C5,
    0x00C9, 0x00E6, 0x00C6, 0x00F4, 0x00F6, 0x00F2, 0x00FB, 0x00F9,
    0x00FF, 0x00D6, 0x00DC, 0x00F8, 0x00A3, 0x00D8, 0x00D7, 0x0192,
    0x00E1, 0x00ED, 0x00F3, 0x00FA, 0x00F1, 0x00D1, 0x00AA, 0x00BA,
    0x00BF, 0x00AE, 0x00AC, 0x00BD, 0x00BC, 0x00A1, 0x00AB, 0x00BB,
    0x2591, 0x2592, 0x2593, 0x2502, 0x2524, 0x00C1, 0x00C2, 0x00C0,
    0x00A9, 0x2563, 0x2551, 0x2557, 0x255D, 0x00A2, 0x00A5, 0x2510,
    0x2514, 0x2534, 0x252C, 0x251C, 0x2500, 0x253C, 0x00E3, 0x00C3,
    0x255A, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550, 0x256C, 0x00A4,
    0x00F0, 0x00D0, 0x00CA, 0x00CB, 0x00C8, 0x0131, 0x00CD, 0x00CE,
    0x00CF, 0x2518, 0x250C, 0x2588, 0x2584, 0x00A6, 0x00CC, 0x2580,
    0x00D3, 0x00DF, 0x00D4, 0x00D2, 0x00F5, 0x00D5, 0x00B5, 0x00FE,
    0x00DE, 0x00DA, 0x00DB, 0x00D9, 0x00FD, 0x00DD, 0x00AF, 0x00B4,
    0x00AD, 0x00B1, 0x2017, 0x00BE, 0x00B6, 0x00A7, 0x00F7, 0x00B8,
    0x00B0, 0x00A8, 0x00B7, 0x00B9, 0x00B3, 0x00B2, 0x25A0, 0x00A0,
};
constexpr char16_t kCp1252[128] = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
    0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0x008D, 0x017D, 0x008F,
    0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
    0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178,
    0x00A0, 0x00A1, 0x00A2, 0x00A3, 0x00A4, 0x00A5, 0x00A6, 0x00A7,
    0x00A8, 0x00A9, 0x00AA, 0x00AB, 0x00AC, 0x00AD, 0x00AE, 0x00AF,
    0x00B0, 0x00B1, 0x00B2, 0x00B3, 0x00B4, 0x00B5, 0x00B6, 0x00B7,
    0x00B8, 0x00B9, 0x00BA, 0x00BB, 0x00BC, 0x00BD, 0x00BE, 0x00BF,
    0x00C0, 0x00C1, 0x00C2, 0x00C3, 0x00C4, 0x00C5, 0x00C6, 0x00C7,
    0x00C8, 0x00C9, 0x00CA, 0x00CB, 0x00CC, 0x00CD, 0x00CE, 0x00CF,
    0x00D0, 0x00D1, 0x00D2, 0x00D3, 0x00D4, 0x00D5, 0x00D6, 0x00D7,
    0x00D8, 0x00D9, 0x00DA, 0x00DB, 0x00DC, 0x00DD, 0x00DE, 0x00DF,
    0x00E0, 0x00E1, 0x00E2, 0x00E3, 0x00E4, 0x00E5, 0x00E6, 0x00E7,
    0x00E8, 0x00E9, 0x00EA, 0x00EB, 0x00EC, 0x00ED, 0x00EE, 0x00EF,
    0x00F0, 0x00F1, 0x00F2, 0x00F3, 0x00F4, 0x00F5, 0x00F6, 0x00F7,
    0x00F8, 0x00F9, 0x00FA, 0x00FB, 0x00FC, 0x00FD, 0x00FE, 0x00FF,
};

const char16_t* UpperHalf(uint16_t codePage) {
  switch (codePage) {
    case 437: return kCp437;
    case 850: return kCp850;
    case 1252: return kCp1252;
    default: return codePage >= 1250 ? kCp1252 : kCp437;
  }
}

void AppendUtf8(std::string& s, char32_t c) {
  if (c < 0x80) {
    s += static_cast<char>(c);
  } else if (c < 0x800) {
    s += static_cast<char>(0xC0 | (c >> 6));
    s += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    s += static_cast<char>(0xE0 | (c >> 12));
    s += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    s += static_cast<char>(0x80 | (c & 0x3F));
  }
}

// Next code point of a UTF-8 string; invalid sequences give U+FFFD and consume one byte.
char32_t NextCodePoint(const std::string& s, size_t& i) {
  const auto b = [&](size_t k) { return static_cast<uint8_t>(s[k]); };
  const uint8_t c = b(i);
  if (c < 0x80) {
    ++i;
    return c;
  }
  int len = 0;
  char32_t cp = 0;
  if ((c & 0xE0) == 0xC0) {
    len = 2;
    cp = c & 0x1F;
  } else if ((c & 0xF0) == 0xE0) {
    len = 3;
    cp = c & 0x0F;
  } else if ((c & 0xF8) == 0xF0) {
    len = 4;
    cp = c & 0x07;
  } else {
    ++i;
    return 0xFFFD;
  }
  if (i + static_cast<size_t>(len) > s.size()) {
    ++i;
    return 0xFFFD;
  }
  for (int k = 1; k < len; ++k) {
    const uint8_t cc = b(i + static_cast<size_t>(k));
    if ((cc & 0xC0) != 0x80) {
      ++i;
      return 0xFFFD;
    }
    cp = (cp << 6) | (cc & 0x3F);
  }
  i += static_cast<size_t>(len);
  return cp;
}

std::string CommaDecimal(std::string s) {
  for (auto& c : s) {
    if (c == '.') c = ',';
    else if (c == 'e') c = 'E';
  }
  return s;
}

std::string Printf(const char* fmt, double v) {
  char small[64];
  const int n = std::snprintf(small, sizeof small, fmt, v);
  if (n < 0) return "?";
  if (static_cast<size_t>(n) < sizeof small) return std::string(small, static_cast<size_t>(n));
  std::string big(static_cast<size_t>(n) + 1, '\0');
  std::snprintf(big.data(), big.size(), fmt, v);
  big.resize(static_cast<size_t>(n));
  return big;
}

std::string TwoDigits(int64_t v) {
  char b[8];
  std::snprintf(b, sizeof b, "%02d", static_cast<int>(v));
  return b;
}

constexpr int64_t kMsPerDay = 86400000;
// Day numbers that still give a year of at most five digits: anything beyond is damage.
constexpr int64_t kMaxDayMagnitude = 36524250;

}  // namespace

std::string DecodeText(std::span<const uint8_t> bytes, uint16_t codePage) {
  const char16_t* upper = UpperHalf(codePage);
  std::string out;
  out.reserve(bytes.size());
  for (uint8_t c : bytes) {
    if (c == 0) break;
    AppendUtf8(out, c < 0x80 ? char32_t{c} : char32_t{upper[c - 0x80]});
  }
  return out;
}

bool EncodeText(const std::string& utf8, uint16_t codePage, std::vector<uint8_t>& out) {
  const char16_t* upper = UpperHalf(codePage);
  bool all = true;
  out.clear();
  size_t i = 0;
  while (i < utf8.size()) {
    const char32_t cp = NextCodePoint(utf8, i);
    if (cp < 0x80) {
      out.push_back(static_cast<uint8_t>(cp));
      continue;
    }
    int found = -1;
    for (int k = 0; k < 128; ++k) {
      if (upper[k] == cp) {
        found = k;
        break;
      }
    }
    if (found < 0) {
      out.push_back('?');
      all = false;
    } else {
      out.push_back(static_cast<uint8_t>(0x80 + found));
    }
  }
  return all;
}

bool IsNullValue(uint8_t fieldType, std::span<const uint8_t> raw) {
  if (raw.empty()) return true;
  switch (fieldType) {
    case ftype::Alpha: return raw[0] == 0;
    case ftype::Bcd: return (raw[0] & 0xC0) == 0;
    case ftype::Memo:
    case ftype::Binary:
    case ftype::FmtMemo:
    case ftype::Ole:
    case ftype::Graphic:
      return raw.size() < static_cast<size_t>(BlobDescriptorSize) ||
             GetU32(raw.data() + raw.size() - BlobDescriptorSize + 4) == 0;
    default:
      for (uint8_t b : raw)
        if (b != 0) return false;
      return true;
  }
}

std::optional<int64_t> DecodeInteger(std::span<const uint8_t> raw) {
  if (raw.empty() || raw.size() > 8) return std::nullopt;
  bool zero = true;
  for (uint8_t b : raw) zero = zero && b == 0;
  if (zero) return std::nullopt;
  uint64_t u = static_cast<uint8_t>(raw[0] ^ 0x80);
  for (size_t i = 1; i < raw.size(); ++i) u = (u << 8) | raw[i];
  const unsigned bits = static_cast<unsigned>(raw.size() * 8);
  if (bits < 64 && (u & (uint64_t{1} << (bits - 1)))) u |= ~uint64_t{0} << bits;  // sign-extend
  return static_cast<int64_t>(u);
}

void EncodeInteger(int64_t value, std::span<uint8_t> out) {
  uint64_t u = static_cast<uint64_t>(value);
  for (size_t i = out.size(); i-- > 0;) {
    out[i] = static_cast<uint8_t>(u);
    u >>= 8;
  }
  if (!out.empty()) out[0] ^= 0x80;
}

std::optional<double> DecodeDouble(std::span<const uint8_t> raw) {
  if (raw.size() != 8) return std::nullopt;
  bool zero = true;
  for (uint8_t b : raw) zero = zero && b == 0;
  if (zero) return std::nullopt;
  uint8_t b[8];
  std::memcpy(b, raw.data(), 8);
  if (b[0] & 0x80) {
    b[0] &= 0x7F;
  } else {
    for (auto& x : b) x = static_cast<uint8_t>(~x);
  }
  uint64_t u = 0;
  for (uint8_t x : b) u = (u << 8) | x;
  double d;
  std::memcpy(&d, &u, 8);
  return d;
}

void EncodeDouble(double value, std::span<uint8_t> out) {
  if (value == 0.0) value = 0.0;  // -0.0 is stored as 0
  uint64_t u;
  std::memcpy(&u, &value, 8);
  for (int i = 7; i >= 0; --i) {
    out[static_cast<size_t>(i)] = static_cast<uint8_t>(u);
    u >>= 8;
  }
  if (std::signbit(value)) {
    for (auto& x : out) x = static_cast<uint8_t>(~x);
  } else {
    out[0] ^= 0x80;
  }
}

std::optional<bool> DecodeLogical(std::span<const uint8_t> raw) {
  if (raw.empty() || raw[0] == 0) return std::nullopt;
  return raw[0] != 0x80;
}

// Day arithmetic after the well-known "days from civil" method, with 0001-01-01 as day 1.
CivilDate DateFromDayNumber(int64_t dayNumber) {
  const int64_t z = dayNumber - 1 + 306;  // days since 0000-03-01
  const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const int64_t doe = z - era * 146097;
  const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const int64_t mp = (5 * doy + 2) / 153;
  const unsigned d = static_cast<unsigned>(doy - (153 * mp + 2) / 5 + 1);
  const unsigned m = static_cast<unsigned>(mp < 10 ? mp + 3 : mp - 9);
  const int64_t y = yoe + era * 400 + (m <= 2 ? 1 : 0);
  return {y, m, d};
}

int64_t DayNumberFromDate(int64_t year, unsigned month, unsigned day) {
  const int64_t y = year - (month <= 2 ? 1 : 0);
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const int64_t yoe = y - era * 400;
  const int64_t mp = month > 2 ? month - 3 : month + 9;
  const int64_t doy = (153 * mp + 2) / 5 + day - 1;
  const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + doe - 306 + 1;
}

std::string FormatDate(int64_t dayNumber) {
  if (dayNumber > kMaxDayMagnitude || dayNumber < -kMaxDayMagnitude) return "?";
  const CivilDate c = DateFromDayNumber(dayNumber);
  char b[32];
  if (c.year >= 0)
    std::snprintf(b, sizeof b, "%02u.%02u.%04lld", c.day, c.month, static_cast<long long>(c.year));
  else
    std::snprintf(b, sizeof b, "%02u.%02u.-%04lld", c.day, c.month, static_cast<long long>(-c.year));
  return b;
}

std::string FormatTime(int64_t ms) {
  if (ms < 0 || ms >= kMsPerDay) return "?";
  std::string s = TwoDigits(ms / 3600000) + ":" + TwoDigits(ms / 60000 % 60) + ":" + TwoDigits(ms / 1000 % 60);
  if (ms % 1000 != 0) {
    char b[8];
    std::snprintf(b, sizeof b, ",%03d", static_cast<int>(ms % 1000));
    s += b;
  }
  return s;
}

std::string FormatTimestamp(double ms) {
  if (!std::isfinite(ms) || std::fabs(ms) > static_cast<double>(kMaxDayMagnitude) * kMsPerDay) return "?";
  const double whole = std::floor(ms);
  const auto total = static_cast<int64_t>(whole);
  int64_t day = total / kMsPerDay;
  int64_t rest = total % kMsPerDay;
  if (rest < 0) {
    rest += kMsPerDay;
    --day;
  }
  return FormatDate(day) + " " + FormatTime(rest);
}

std::string FormatNumber(double v) {
  if (!std::isfinite(v)) return "?";
  return CommaDecimal(Printf("%.15g", v));
}

std::string FormatMoney(double v) {
  if (!std::isfinite(v)) return "?";
  std::string s = Printf("%.2f", v);
  const bool neg = !s.empty() && s[0] == '-';
  std::string digits = s.substr(neg ? 1 : 0, s.size() - (neg ? 1 : 0) - 3);
  const std::string frac = s.substr(s.size() - 2);
  std::string grouped;
  for (size_t i = 0; i < digits.size(); ++i) {
    if (i > 0 && (digits.size() - i) % 3 == 0) grouped += '.';
    grouped += digits[i];
  }
  // A value that rounds to 0 shows no minus sign.
  const bool minus = neg && (grouped != "0" || frac != "00");
  std::string out = minus ? "-" : "";
  out += grouped;
  out += ',';
  out += frac;
  return out;
}

std::optional<std::string> FormatBcd(std::span<const uint8_t> raw, int decimals) {
  if (raw.size() != static_cast<size_t>(BcdStoredSize) || decimals < 0 || decimals > 32) return std::nullopt;
  const bool positive = (raw[0] & 0x80) != 0;
  std::string digits;
  digits.reserve(32);
  for (size_t i = 1; i < raw.size(); ++i) {
    for (int half = 0; half < 2; ++half) {
      int nib = half == 0 ? raw[i] >> 4 : raw[i] & 0x0F;
      if (!positive) nib = 15 - nib;
      if (nib > 9) return std::nullopt;
      digits += static_cast<char>('0' + nib);
    }
  }
  const size_t intLen = 32 - static_cast<size_t>(decimals);
  std::string ip = digits.substr(0, intLen);
  const std::string fp = digits.substr(intLen);
  const size_t nz = ip.find_first_not_of('0');
  ip = nz == std::string::npos ? "0" : ip.substr(nz);
  const bool isZero = ip == "0" && fp.find_first_not_of('0') == std::string::npos;
  std::string s = !positive && !isZero ? "-" : "";
  s += ip;
  if (!fp.empty()) {
    s += ',';
    s += fp;
  }
  return s;
}

std::string DisplayText(uint8_t type, uint8_t size, std::span<const uint8_t> raw, uint16_t codePage) {
  if (IsBlobFieldType(type) || IsNullValue(type, raw)) return "";
  switch (type) {
    case ftype::Alpha: return DecodeText(raw, codePage);
    case ftype::Short:
    case ftype::Long:
    case ftype::AutoInc: {
      const auto v = DecodeInteger(raw);
      return v ? std::to_string(*v) : "";
    }
    case ftype::Date: {
      const auto v = DecodeInteger(raw);
      return v ? FormatDate(*v) : "";
    }
    case ftype::Time: {
      const auto v = DecodeInteger(raw);
      return v ? FormatTime(*v) : "";
    }
    case ftype::Number: {
      const auto v = DecodeDouble(raw);
      return v ? FormatNumber(*v) : "";
    }
    case ftype::Money: {
      const auto v = DecodeDouble(raw);
      return v ? FormatMoney(*v) : "";
    }
    case ftype::Timestamp: {
      const auto v = DecodeDouble(raw);
      return v ? FormatTimestamp(*v) : "";
    }
    case ftype::Logical: {
      const auto v = DecodeLogical(raw);
      return v ? (*v ? "Wahr" : "Falsch") : "";
    }
    case ftype::Bcd: return FormatBcd(raw, size).value_or("?");
    case ftype::Bytes: {
      static const char hex[] = "0123456789ABCDEF";
      std::string s;
      s.reserve(raw.size() * 2);
      for (uint8_t b : raw) {
        s += hex[b >> 4];
        s += hex[b & 0x0F];
      }
      return s;
    }
    default: return "";
  }
}

}  // namespace bde::px
