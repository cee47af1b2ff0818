/*
 * Converts typed fields between their CSV text and their bytes in a record, with a Store and a
 * Load function for each family of types. StoreTyped sends wide text to StoreWide; for the rest it
 * clears the output, settles empty text and calls the type's Store function, which throws
 * ValueError for text it cannot take. LoadTyped picks the Load function, where nullopt means that
 * the bytes have no text of that type. Floats, currency and timestamps go through LoadLE and
 * StoreLE, so their byte order does not depend on the machine.
 */
#include "typed_fields.h"

#include "errors.h"
#include "utf8.h"

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>

namespace korvo::tool {
namespace {

namespace chr = std::chrono;

std::string Quoted(std::string_view text) { return "\"" + std::string(text) + "\""; }

// Reads at most 8 bytes, and shorter input leaves the high bits 0: the bytes 34 12 give 0x1234.
uint64_t LoadLE(std::span<const uint8_t> in) {
  uint64_t v = 0;
  for (std::size_t i = 0; i < in.size() && i < 8; ++i) v |= uint64_t{in[i]} << (8 * i);
  return v;
}

void StoreLE(std::span<uint8_t> out, uint64_t v) {
  for (std::size_t i = 0; i < out.size() && i < 8; ++i) out[i] = static_cast<uint8_t>(v >> (8 * i));
}

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

std::string Count(std::size_t n, const std::string &thing) {
  return std::to_string(n) + " " + thing + (n == 1 ? "" : "s");
}

// Reads a run of `count` digits at text[at]; false when they are not all digits.
bool Digits(std::string_view text, std::size_t at, std::size_t count, unsigned *out) {
  // The loop has no overflow test. Callers ask for at most 7 digits, which fit in an unsigned.
  if (text.size() < at + count) return false;
  unsigned v = 0;
  for (std::size_t i = at; i < at + count; ++i) {
    if (!IsDigit(text[i])) return false;
    v = v * 10 + static_cast<unsigned>(text[i] - '0');
  }
  *out = v;
  return true;
}

// --- exact decimal text ------------------------------------------------

// A decimal value as a sign and `width` digits, the last `scale` of them
// after the point.
struct DecimalDigits {
  bool negative = false;
  std::string digits;
};

// Gives exactly `width` digits and never rounds: with width 5 and scale 2, "-12.5" becomes
// negative with the digits 01250. Leading zeros do not count against the width, but surplus digits
// after the point are refused even when they are 0. `scale` must not exceed `width`, as width -
// scale is unsigned.
DecimalDigits ParseDecimal(std::string_view text, std::size_t width, std::size_t scale) {
  const std::string shown = Quoted(text);
  DecimalDigits d;
  std::string_view rest = text;
  if (!rest.empty() && rest[0] == '-') {
    d.negative = true;
    rest.remove_prefix(1);
  }
  const std::size_t point = rest.find('.');
  std::string_view whole = rest.substr(0, point);
  const std::string_view fraction = point == std::string_view::npos ? std::string_view() : rest.substr(point + 1);
  const bool digitsOnly = std::all_of(whole.begin(), whole.end(), IsDigit) &&
                          std::all_of(fraction.begin(), fraction.end(), IsDigit);
  // One side of the point may be missing, so "5." and ".5" pass, but "-" and "." do not. A second
  // point ends up in `fraction` and fails the digit test.
  if (!digitsOnly || (whole.empty() && fraction.empty()))
    throw ValueError(shown + " is not a decimal number");
  if (fraction.size() > scale)
    throw ValueError(shown + " has " + Count(fraction.size(), "digit") + " after the point; the field has " +
                     std::to_string(scale));
  while (!whole.empty() && whole[0] == '0') whole.remove_prefix(1);
  if (whole.size() > width - scale)
    throw ValueError(shown + " does not fit: the field holds " + Count(width - scale, "digit") +
                     " before the point");
  d.digits.assign(width - scale - whole.size(), '0');
  d.digits.append(whole);
  d.digits.append(fraction);
  d.digits.append(scale - fraction.size(), '0');
  return d;
}

// Undoes the padding of ParseDecimal: 01250 with scale 2 gives "12.50". The fraction keeps its
// zeros, and a whole part of zeros alone is written as one 0. `digits` must hold at least `scale`
// characters.
std::string FormatDecimal(bool negative, std::string_view digits, std::size_t scale) {
  std::string_view whole = digits.substr(0, digits.size() - scale);
  while (!whole.empty() && whole[0] == '0') whole.remove_prefix(1);
  std::string text = negative ? "-" : "";
  text += whole.empty() ? "0" : std::string(whole);
  if (scale > 0) text += "." + std::string(digits.substr(digits.size() - scale));
  return text;
}

// --- the types ---------------------------------------------------------

template <typename Float, typename Bits>
void StoreFloat(std::string_view text, std::span<uint8_t> out) {
  Float v{};
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
  if (ec == std::errc::result_out_of_range)
    throw ValueError(Quoted(text) + " is out of range for a float of " + std::to_string(out.size()) + " bytes");
  // from_chars stops at the first character it cannot use, so without the comparison of `end` the
  // text "1.5x" would pass as 1.5.
  if (ec != std::errc() || end != text.data() + text.size()) throw ValueError(Quoted(text) + " is not a number");
  Bits bits{};
  std::memcpy(&bits, &v, sizeof bits);
  StoreLE(out, bits);
}

template <typename Float, typename Bits>
std::string LoadFloat(std::span<const uint8_t> in) {
  const auto bits = static_cast<Bits>(LoadLE(in));
  Float v{};
  std::memcpy(&v, &bits, sizeof v);
  char buf[64];
  // Without a precision to_chars writes the shortest text that reads back to the same Float, so a
  // 4-byte 0.1 comes out as "0.1".
  const auto [end, ec] = std::to_chars(buf, buf + sizeof buf, v);
  return std::string(buf, end);
}

// The older format: value 1.m x 2^(exponent - 129), exponent 0 the value 0.
unsigned BfloatMantissaBits(std::size_t n) { return 8 * static_cast<unsigned>(n - 1) - 1; }

// Example in 4 bytes, where the mantissa has 23 bits: -6.5 is -0.8125 x 2^3, so the mantissa is
// 0.625 x 2^23 = 0x500000, the exponent 3 + 128 = 131, and the bytes are 00 00 D0 83.
void StoreBfloat(std::string_view text, std::span<uint8_t> out) {
  long double v{};
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
  if (ec != std::errc() || end != text.data() + text.size() || !std::isfinite(v))
    throw ValueError(Quoted(text) + " is not a finite number");
  std::fill(out.begin(), out.end(), uint8_t{0});
  // frexp gives zero the exponent 0, which would be stored as 128, so zero leaves here with its
  // bytes cleared. "-0" loses its sign.
  if (v == 0) return;
  const bool negative = std::signbit(v);
  int e = 0;
  const long double fraction = std::frexp(std::fabs(v), &e);  // [0.5, 1)
  const unsigned bits = BfloatMantissaBits(out.size());
  auto mantissa = static_cast<uint64_t>(std::llround(std::ldexp(fraction * 2 - 1, static_cast<int>(bits))));
  if (mantissa >> bits) {  // rounded up to the next power of two
    mantissa = 0;
    ++e;
  }
  // 1.m is twice frexp's fraction, so the power of two is e - 1 and the stored exponent e - 1 +
  // 129. The range test has to follow the rounding step, which can raise e.
  const int exponent = e + 128;
  if (exponent < 1 || exponent > 255)
    throw ValueError(Quoted(text) + " is out of range for a bfloat");
  StoreLE(out.first(out.size() - 1), mantissa);
  // The sign takes the bit just above the mantissa, so it has to be set after StoreLE, which
  // writes that byte whole.
  if (negative) out[out.size() - 2] |= 0x80;
  out[out.size() - 1] = static_cast<uint8_t>(exponent);
}

std::string LoadBfloat(std::span<const uint8_t> in) {
  const std::size_t n = in.size();
  if (in[n - 1] == 0) return "0";
  const unsigned bits = BfloatMantissaBits(n);
  const uint64_t mantissa = LoadLE(in.first(n - 1)) & ((uint64_t{1} << bits) - 1);
  long double v = std::ldexp(1.0L + std::ldexp(static_cast<long double>(mantissa), -static_cast<int>(bits)),
                             in[n - 1] - 129);
  if (in[n - 2] & 0x80) v = -v;
  char buf[80];
  const auto [end, ec] = std::to_chars(buf, buf + sizeof buf, v);
  return std::string(buf, end);
}

// 0001-01-01, the first day of timestamps, counted from 1970-01-01.
constexpr long kDaysBefore1970 = 719162;
// A timestamp counts units of 100 nanoseconds, hence the seven digits after the second in its
// text.
constexpr uint64_t kUnitsPerSecond = 10'000'000;
constexpr uint64_t kUnitsPerDay = kUnitsPerSecond * 86400;

// YYYY-MM-DD at text[0, 10), a day of the calendar with a year of 0 to 9999.
bool ParseYmd(std::string_view text, chr::year_month_day *out) {
  unsigned y = 0, m = 0, d = 0;
  if (text.size() < 10 || !Digits(text, 0, 4, &y) || text[4] != '-' || !Digits(text, 5, 2, &m) ||
      text[7] != '-' || !Digits(text, 8, 2, &d))
    return false;
  *out = chr::year_month_day{chr::year{static_cast<int>(y)}, chr::month{m}, chr::day{d}};
  // ok() refuses days that the calendar lacks, such as 2023-02-29. Text past the tenth character
  // is not looked at, so callers have to check what follows.
  return out->ok();
}

std::string FormatYmd(unsigned y, unsigned m, unsigned d) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "%04u-%02u-%02u", y, m, d);
  return buf;
}

void StoreDate(std::string_view text, std::span<uint8_t> out) {
  chr::year_month_day ymd;
  if (text.size() != 10 || !ParseYmd(text, &ymd))
    throw ValueError(Quoted(text) + " is not a date (YYYY-MM-DD)");
  const auto year = static_cast<unsigned>(static_cast<int>(ymd.year()));
  // One byte each for day and month, then the year with its low byte first: 2024-03-15 is stored
  // as 0F 03 E8 07.
  out[0] = static_cast<uint8_t>(static_cast<unsigned>(ymd.day()));
  out[1] = static_cast<uint8_t>(static_cast<unsigned>(ymd.month()));
  out[2] = static_cast<uint8_t>(year);
  out[3] = static_cast<uint8_t>(year >> 8);
}

std::optional<std::string> LoadDate(std::span<const uint8_t> in) {
  const unsigned day = in[0], month = in[1], year = in[2] | (in[3] << 8);
  // StoreTyped leaves zero bytes for empty text, and they give empty text back. This has to come
  // before ok(), which refuses day 0.
  if (day == 0 && month == 0 && year == 0) return std::string();
  const chr::year_month_day ymd{chr::year{static_cast<int>(year)}, chr::month{month}, chr::day{day}};
  if (year > 9999 || !ymd.ok()) return std::nullopt;
  return FormatYmd(year, month, day);
}

// HH:MM:SS at text[0, 8).
bool ParseHms(std::string_view text, unsigned *h, unsigned *m, unsigned *s) {
  return text.size() >= 8 && Digits(text, 0, 2, h) && text[2] == ':' && Digits(text, 3, 2, m) && text[5] == ':' &&
         Digits(text, 6, 2, s) && *h < 24 && *m < 60 && *s < 60;
}

void StoreTime(std::string_view text, std::span<uint8_t> out) {
  unsigned h = 0, m = 0, s = 0, hundredths = 0;
  // The hundredths may be left out but not shortened: "12:30:05" and "12:30:05.25" pass,
  // "12:30:05.2" does not. The latter of the two is stored as 19 05 1E 0C, hundredths first.
  const bool whole = text.size() == 8 || (text.size() == 11 && text[8] == '.' && Digits(text, 9, 2, &hundredths));
  if (!whole || !ParseHms(text, &h, &m, &s)) throw ValueError(Quoted(text) + " is not a time (HH:MM:SS.hh)");
  out[0] = static_cast<uint8_t>(hundredths);
  out[1] = static_cast<uint8_t>(s);
  out[2] = static_cast<uint8_t>(m);
  out[3] = static_cast<uint8_t>(h);
}

std::optional<std::string> LoadTime(std::span<const uint8_t> in) {
  // Unlike LoadDate this has no empty form: all-zero bytes come out as "00:00:00.00".
  if (in[0] > 99 || in[1] > 59 || in[2] > 59 || in[3] > 23) return std::nullopt;
  char buf[16];
  std::snprintf(buf, sizeof buf, "%02u:%02u:%02u.%02u", unsigned{in[3]}, unsigned{in[2]}, unsigned{in[1]},
                unsigned{in[0]});
  return std::string(buf);
}

void StoreTimestamp(std::string_view text, std::span<uint8_t> out) {
  const auto bad = [&] { return ValueError(Quoted(text) + " is not a time in UTC (YYYY-MM-DDTHH:MM:SS.fffffffZ)"); };
  chr::year_month_day ymd;
  unsigned h = 0, m = 0, s = 0;
  // The order matters: the length is tested before text[10] is read and before substr(11), which
  // throws past the end. Year 0 is refused because the days are counted from 0001-01-01 in an
  // unsigned number.
  if (!ParseYmd(text, &ymd) || ymd.year() < chr::year{1} || text.size() < 20 || text[10] != 'T' ||
      !ParseHms(text.substr(11), &h, &m, &s) || text.back() != 'Z')
    throw bad();
  std::string_view fraction = text.substr(19, text.size() - 20);
  uint64_t units = 0;
  if (!fraction.empty()) {
    if (fraction[0] != '.' || fraction.size() < 2 || fraction.size() > 8) throw bad();
    fraction.remove_prefix(1);
    unsigned f = 0;
    if (!Digits(fraction, 0, fraction.size(), &f)) throw bad();
    units = f;
    // Brings the fraction to seven digits: ".25" gives 25, and five rounds make it 2500000 units.
    for (std::size_t i = fraction.size(); i < 7; ++i) units *= 10;
  }
  // sys_days counts from 1970-01-01, so that day gives 719162 here and 0001-01-01 gives 0.
  const auto days = static_cast<uint64_t>(chr::sys_days(ymd).time_since_epoch().count() + kDaysBefore1970);
  StoreLE(out, days * kUnitsPerDay + ((h * 60 + m) * 60 + s) * kUnitsPerSecond + units);
}

std::optional<std::string> LoadTimestamp(std::span<const uint8_t> in) {
  const uint64_t v = LoadLE(in);
  const auto days = static_cast<long>(v / kUnitsPerDay);
  // Four digits of year: past 9999 the bytes travel as they are.
  const long past = chr::sys_days{chr::year{10000} / 1 / 1}.time_since_epoch().count() + kDaysBefore1970;
  if (days >= past) return std::nullopt;
  const chr::year_month_day ymd{chr::sys_days{chr::days{days - kDaysBefore1970}}};
  uint64_t rest = v % kUnitsPerDay;
  const auto units = static_cast<unsigned>(rest % kUnitsPerSecond);
  // From here on `rest` is whole seconds of the day: 45296 is written as 12:34:56.
  rest /= kUnitsPerSecond;
  char buf[48];
  std::snprintf(buf, sizeof buf, "%sT%02u:%02u:%02u.%07uZ",
                FormatYmd(static_cast<unsigned>(static_cast<int>(ymd.year())), static_cast<unsigned>(ymd.month()),
                          static_cast<unsigned>(ymd.day()))
                    .c_str(),
                static_cast<unsigned>(rest / 3600), static_cast<unsigned>(rest / 60 % 60),
                static_cast<unsigned>(rest % 60), units);
  return std::string(buf);
}

// Two digits to a byte, with the sign in the low half of the last: "-12.5" with scale 2 in 3 bytes
// is stored as 01 25 0D. This relies on DigitCount giving 2n - 1 digits for n bytes, so that the
// sign's half byte is still 0 when the sign is or-ed in.
void StorePacked(const FieldDesc &field, std::string_view text, std::span<uint8_t> out) {
  const DecimalDigits d = ParseDecimal(text, DigitCount(field.type, out.size()), field.scale);
  std::fill(out.begin(), out.end(), uint8_t{0});
  for (std::size_t i = 0; i < d.digits.size(); ++i)
    out[i / 2] |= static_cast<uint8_t>((d.digits[i] - '0') << (i % 2 == 0 ? 4 : 0));
  out[out.size() - 1] |= d.negative ? 0xD : 0xC;
}

std::optional<std::string> LoadPacked(const FieldDesc &field, std::span<const uint8_t> in) {
  std::string digits;
  for (std::size_t i = 0; i < 2 * in.size() - 1; ++i) {
    const unsigned d = i % 2 == 0 ? in[i / 2] >> 4 : in[i / 2] & 0x0F;
    if (d > 9) return std::nullopt;
    digits.push_back(static_cast<char>('0' + d));
  }
  const unsigned sign = in[in.size() - 1] & 0x0F;
  // B is read as negative too, though StorePacked writes only D. Any other half byte counts as
  // positive, so storing the text again may change the sign's half byte but not the value.
  return FormatDecimal(sign == 0xD || sign == 0xB, digits, field.scale);
}

void StoreNumeric(const FieldDesc &field, std::string_view text, std::span<uint8_t> out) {
  const bool sts = field.type == FieldType::NumericSts;
  DecimalDigits d = ParseDecimal(text, DigitCount(field.type, out.size()), field.scale);
  if (sts) {
    // Here the sign has a byte of its own, so DigitCount has to give one digit less than the field
    // has bytes, or the copy below would run past `out`.
    d.digits.push_back(d.negative ? '-' : '+');
  } else if (d.negative) {
    char &last = d.digits.back();
    // The last digit carries the sign as well: 0 becomes } and 1 to 9 become J to R, so -125 ends
    // in 12N.
    last = last == '0' ? '}' : static_cast<char>('J' + (last - '1'));
  }
  std::copy(d.digits.begin(), d.digits.end(), out.begin());
}

std::optional<std::string> LoadNumeric(const FieldDesc &field, std::span<const uint8_t> in) {
  const bool sts = field.type == FieldType::NumericSts;
  std::string digits(reinterpret_cast<const char *>(in.data()), in.size());
  bool negative = false;
  // A reference into `digits`, no longer valid after pop_back, so the sign is read from it first.
  char &last = digits.back();
  if (sts) {
    if (last != '+' && last != '-') return std::nullopt;
    negative = last == '-';
    digits.pop_back();
  } else if (last == '}' || (last >= 'J' && last <= 'R')) {
    negative = true;
    last = last == '}' ? '0' : static_cast<char>('1' + (last - 'J'));
  }
  if (!std::all_of(digits.begin(), digits.end(), IsDigit)) return std::nullopt;
  return FormatDecimal(negative, digits, field.scale);
}

void StoreCurrency(std::string_view text, std::span<uint8_t> out) {
  // The value is a whole number of ten-thousandths: "-1.5" yields the magnitude 15000 and is
  // stored as the 64-bit number -15000.
  const DecimalDigits d = ParseDecimal(text, 19, 4);
  uint64_t magnitude = 0;
  bool over = false;
  for (const char c : d.digits) {
    over = over || magnitude > (UINT64_MAX - 9) / 10;
    magnitude = magnitude * 10 + static_cast<uint64_t>(c - '0');
  }
  // Two's complement reaches one step further below zero than above it, so the limit depends on
  // the sign.
  const uint64_t most = d.negative ? uint64_t{1} << 63 : (uint64_t{1} << 63) - 1;
  if (over || magnitude > most)
    throw ValueError(Quoted(text) + " is out of range (-922337203685477.5808 to 922337203685477.5807)");
  StoreLE(out, d.negative ? ~magnitude + 1 : magnitude);
}

std::string LoadCurrency(std::span<const uint8_t> in) {
  const uint64_t v = LoadLE(in);
  const bool negative = (v >> 63) != 0;
  // Negating as unsigned also works for the lowest value, whose magnitude 2^63 fits no int64_t.
  const uint64_t magnitude = negative ? ~v + 1 : v;
  char buf[32];
  std::snprintf(buf, sizeof buf, "%s%llu.%04llu", negative ? "-" : "",
                static_cast<unsigned long long>(magnitude / 10000), static_cast<unsigned long long>(magnitude % 10000));
  return buf;
}

bool StoreWide(const FieldDesc &field, std::string_view text, std::span<uint8_t> out) {
  std::u16string units;
  for (std::size_t i = 0; i < text.size();) {
    const char32_t c = NextUtf8(text, &i);
    // LoadWide ends a wzstring at its first U+0000, so one inside the text would hide the rest of
    // it.
    if (c == 0 && field.type == FieldType::Wzstring) throw ValueError("a wzstring cannot hold the character U+0000");
    if (c < 0x10000) {
      units.push_back(static_cast<char16_t>(c));
    } else {
      // Example: U+1F600 less 0x10000 is 0xF600, whose upper bits 0x3D give D83D and whose low ten
      // bits 0x200 give DE00.
      units.push_back(static_cast<char16_t>(0xD800 + ((c - 0x10000) >> 10)));
      units.push_back(static_cast<char16_t>(0xDC00 + ((c - 0x10000) & 0x3FF)));
    }
  }
  const std::size_t capacity = WideCapacity(field);
  // Text that is too long is cut, not refused; the caller learns of it only from the result.
  const bool cut = units.size() > capacity;
  if (cut) {
    units.resize(capacity);
    if (!units.empty() && units.back() >= 0xD800 && units.back() < 0xDC00) units.pop_back();  // half a pair
  }
  // For a wzstring the padding is also the terminator: WideCapacity keeps one unit back, so at
  // least one zero follows the text.
  const char16_t pad = field.type == FieldType::Wstring ? u' ' : u'\0';
  for (std::size_t i = 0; i < out.size() / 2; ++i) {
    const char16_t u = i < units.size() ? units[i] : pad;
    out[2 * i] = static_cast<uint8_t>(u);
    out[2 * i + 1] = static_cast<uint8_t>(u >> 8);
  }
  return cut;
}

std::optional<std::string> LoadWide(const FieldDesc &field, std::span<const uint8_t> in) {
  std::u16string units;
  for (std::size_t i = 0; i + 1 < in.size(); i += 2) units.push_back(static_cast<char16_t>(in[i] | (in[i + 1] << 8)));
  if (field.type == FieldType::Wzstring) {
    // find gives npos when there is no terminator, and min then keeps the whole field.
    units.resize(std::min(units.size(), units.find(u'\0')));
  } else {
    while (!units.empty() && units.back() == u' ') units.pop_back();
  }
  std::string text;
  for (std::size_t i = 0; i < units.size(); ++i) {
    const char16_t u = units[i];
    // A wzstring was cut at its first zero above, so this concerns a wstring, for instance one of
    // all-zero bytes.
    if (u == 0) return std::nullopt;
    if (u >= 0xDC00 && u < 0xE000) return std::nullopt;  // a low half alone
    if (u >= 0xD800 && u < 0xDC00) {
      if (i + 1 == units.size() || units[i + 1] < 0xDC00 || units[i + 1] >= 0xE000) return std::nullopt;
      AppendUtf8(text, 0x10000 + ((char32_t{u} - 0xD800) << 10) + (char32_t{units[i + 1]} - 0xDC00));
      ++i;
      continue;
    }
    AppendUtf8(text, u);
  }
  return text;
}

// The record's GUID structure: a 4-byte, two 2-byte little-endian numbers,
// then 8 bytes as they are; the text's groups follow it.
constexpr int kGuidOrder[16] = {3, 2, 1, 0, 5, 4, 7, 6, 8, 9, 10, 11, 12, 13, 14, 15};

// Example: 00112233-4455-6677-8899-aabbccddeeff is stored as 33 22 11 00 55 44 77 66, then 88 to
// ff in the order of the text.
void StoreGuid(std::string_view text, std::span<uint8_t> out) {
  const auto value = [](char c) {
    return IsDigit(c) ? c - '0' : (c >= 'a' && c <= 'f') ? c - 'a' + 10 : (c >= 'A' && c <= 'F') ? c - 'A' + 10 : -1;
  };
  std::string hex;
  bool ok = text.size() == 36;
  for (std::size_t i = 0; ok && i < text.size(); ++i) {
    const bool dash = i == 8 || i == 13 || i == 18 || i == 23;
    ok = dash ? text[i] == '-' : value(text[i]) >= 0;
    if (!dash) hex.push_back(text[i]);
  }
  if (!ok) throw ValueError(Quoted(text) + " is not a GUID (8-4-4-4-12 hexadecimal digits)");
  for (std::size_t i = 0; i < 16; ++i)
    out[static_cast<std::size_t>(kGuidOrder[i])] = static_cast<uint8_t>(value(hex[2 * i]) * 16 + value(hex[2 * i + 1]));
}

std::string LoadGuid(std::span<const uint8_t> in) {
  // StoreGuid takes both cases but only lowercase is written, so an uppercase GUID does not come
  // back letter for letter.
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string text;
  for (std::size_t i = 0; i < 16; ++i) {
    if (i == 4 || i == 6 || i == 8 || i == 10) text.push_back('-');
    const uint8_t b = in[static_cast<std::size_t>(kGuidOrder[i])];
    text.push_back(kDigits[b >> 4]);
    text.push_back(kDigits[b & 15]);
  }
  return text;
}

}  // namespace

// Counts UTF-16 units, not characters: one above U+FFFF takes two. A wzstring field must have at
// least 2 bytes, or the subtraction wraps around.
std::size_t WideCapacity(const FieldDesc &field) {
  return field.size / 2u - (field.type == FieldType::Wzstring ? 1u : 0u);
}

bool StoreTyped(const FieldDesc &field, std::string_view text, std::span<uint8_t> out) {
  // Comes before the clearing and the test for empty text because a wstring is padded with spaces,
  // even when the text is empty.
  if (IsWideText(field.type)) return StoreWide(field, text, out);
  // Clearing comes before parsing, so a ValueError leaves the field zeroed and not with its old
  // value.
  std::fill(out.begin(), out.end(), uint8_t{0});
  if (text.empty()) {
    // Zero bytes are not digits, and LoadNumeric would find no text in them, so empty text is
    // stored as the number 0.
    if (field.type == FieldType::Numeric || field.type == FieldType::NumericSts) StoreNumeric(field, "0", out);
    return false;
  }
  switch (field.type) {
    case FieldType::Float:
      if (out.size() == 4)
        StoreFloat<float, uint32_t>(text, out);
      else
        StoreFloat<double, uint64_t>(text, out);
      break;
    case FieldType::Bfloat: StoreBfloat(text, out); break;
    case FieldType::Date: StoreDate(text, out); break;
    case FieldType::Time: StoreTime(text, out); break;
    case FieldType::Decimal:
    case FieldType::Money: StorePacked(field, text, out); break;
    case FieldType::Numeric:
    case FieldType::NumericSts: StoreNumeric(field, text, out); break;
    case FieldType::Logical:
      if (text != "true" && text != "false") throw ValueError(Quoted(text) + " is not true or false");
      out[0] = text == "true" ? 1 : 0;
      break;
    case FieldType::Currency: StoreCurrency(text, out); break;
    case FieldType::Timestamp: StoreTimestamp(text, out); break;
    case FieldType::Guid: StoreGuid(text, out); break;
    default: throw ValueError("not a typed field");
  }
  return false;
}

std::optional<std::string> LoadTyped(const FieldDesc &field, std::span<const uint8_t> in) {
  switch (field.type) {
    case FieldType::Float:
      return in.size() == 4 ? LoadFloat<float, uint32_t>(in) : LoadFloat<double, uint64_t>(in);
    case FieldType::Bfloat: return LoadBfloat(in);
    case FieldType::Date: return LoadDate(in);
    case FieldType::Time: return LoadTime(in);
    case FieldType::Decimal:
    case FieldType::Money: return LoadPacked(field, in);
    case FieldType::Numeric:
    case FieldType::NumericSts: return LoadNumeric(field, in);
    case FieldType::Logical: {
      // The whole field counts, not just its first byte: 01 00 is true, while 00 01 reads as 256
      // and has no text.
      const uint64_t v = LoadLE(in);
      if (v > 1) return std::nullopt;
      return std::string(v == 1 ? "true" : "false");
    }
    case FieldType::Currency: return LoadCurrency(in);
    case FieldType::Timestamp: return LoadTimestamp(in);
    case FieldType::Wstring:
    case FieldType::Wzstring: return LoadWide(field, in);
    case FieldType::Guid: return LoadGuid(in);
    default: return std::nullopt;
  }
}

}  // namespace korvo::tool
