/*
 * Converts one field between its place in a record and its CSV text. StoreField and LoadField both
 * cut the field's window out of the record by offset and size, settle the null value, and only
 * then branch on the type. Types with a bytes form go through StoreTyped and LoadTyped, numbers
 * through the little-endian helpers, and text through code page 1252. Loading a type with a bytes
 * form stores its own text again as a test, so that an export can be imported without changing the
 * bytes.
 */
#include "fields.h"

#include "cp1252.h"
#include "errors.h"
#include "hex.h"
#include "typed_fields.h"

#include <algorithm>
#include <charconv>
#include <limits>
#include <vector>

namespace korvo::tool {
namespace {

std::string Range(auto min, auto max) {
  return " is out of range (" + std::to_string(min) + " to " + std::to_string(max) + ")";
}

// Writes the low out.size() bytes, at most 8. A negative number arrives in two's complement, so
// dropping its high bytes keeps it: -2 in two bytes is FE FF.
void StoreLittleEndian(std::span<uint8_t> out, uint64_t v) {
  for (std::size_t i = 0; i < out.size(); ++i) out[i] = static_cast<uint8_t>(v >> (8 * i));
}

uint64_t LoadLittleEndian(std::span<const uint8_t> in) {
  uint64_t v = 0;
  for (std::size_t i = 0; i < in.size(); ++i) v |= uint64_t{in[i]} << (8 * i);
  return v;
}

// Decimal digits with an optional leading minus, nothing else.
bool IsDecimal(std::string_view text) {
  const std::string_view digits = !text.empty() && text[0] == '-' ? text.substr(1) : text;
  return !digits.empty() &&
         std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; });
}

void StoreSignedText(std::string_view text, std::span<uint8_t> out) {
  const std::string shown = "\"" + std::string(text) + "\"";
  if (!IsDecimal(text)) throw ValueError(shown + " is not a whole number");
  const int bits = static_cast<int>(out.size() * 8);
  // Eight bytes need their own case because the shifted form would overflow. Two bytes give 32767
  // here and -32768 for the minimum.
  const int64_t max = bits == 64 ? std::numeric_limits<int64_t>::max()
                                 : (int64_t{1} << (bits - 1)) - 1;
  const int64_t min = -max - 1;
  int64_t value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  // from_chars reports what overflows 64 bits through `ec`; the comparison with min and max
  // catches what overflows a narrower field.
  if (ec != std::errc() || end != text.data() + text.size() || value < min || value > max)
    throw ValueError(std::string(text) + Range(min, max));
  StoreLittleEndian(out, static_cast<uint64_t>(value));
}

void StoreUnsignedText(std::string_view text, std::span<uint8_t> out) {
  const std::string shown = "\"" + std::string(text) + "\"";
  if (!IsDecimal(text)) throw ValueError(shown + " is not a whole number");
  const int bits = static_cast<int>(out.size() * 8);
  const uint64_t max = bits == 64 ? std::numeric_limits<uint64_t>::max()
                                  : (uint64_t{1} << bits) - 1;
  uint64_t value = 0;
  const bool negative = text[0] == '-';
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  // A minus passes IsDecimal but is refused here as out of range, "-0" included. A one-byte field
  // takes 255 and refuses 256.
  if (negative || ec != std::errc() || end != text.data() + text.size() || value > max)
    throw ValueError(std::string(text) + Range(uint64_t{0}, max));
  StoreLittleEndian(out, value);
}

// Fills the bytes above the field with its sign bit: one byte FE has bit 7 set and becomes -2.
// Eight bytes have nothing to fill, and shifting by 64 would be undefined.
int64_t SignExtend(uint64_t v, std::size_t bytes) {
  if (bytes < 8 && (v >> (8 * bytes - 1)) & 1) v |= ~uint64_t{0} << (8 * bytes);
  return static_cast<int64_t>(v);
}

void StoreBytesForm(std::string_view text, std::span<uint8_t> out) {
  // The caller has seen the "0x". FromHex gets the text without it, so the character positions in
  // its errors count from after the prefix.
  const std::string bytes = FromHex(text.substr(2));
  if (bytes.size() != out.size())
    throw ValueError("\"" + std::string(text) + "\" is " + std::to_string(bytes.size()) + " bytes, the field " +
                     std::to_string(out.size()));
  std::copy(bytes.begin(), bytes.end(), out.begin());
}

// The field's text when importing it gives back these very bytes; else the
// empty cell when that does; else the bytes themselves.
std::string LoadTypedExactly(const FieldDesc &field, std::span<const uint8_t> in) {
  std::vector<uint8_t> again(in.size());
  const auto exact = [&](std::string_view text) {
    try {
      // Stores into the scratch buffer `again`, not the record; a text that was cut does not count
      // as exact.
      return !StoreTyped(field, text, again) && std::equal(again.begin(), again.end(), in.begin());
    } catch (const ValueError &) {
      return false;
    }
  };
  if (const auto text = LoadTyped(field, in); text && exact(*text)) return *text;
  if (exact("")) return {};
  return "0x" + ToHex(in);
}

}  // namespace

std::size_t TextCapacity(const FieldDesc &field) {
  switch (field.type) {
    case FieldType::String:
      return field.size;
    case FieldType::Lstring:
      // The length byte takes one place, so a field of 300 bytes still holds just 255 characters.
      return std::min<std::size_t>(field.size - 1u, 255);  // what a length byte can say
    case FieldType::Wstring:
    case FieldType::Wzstring:
      return WideCapacity(field);
    default:
      return field.size - 1u;
  }
}

bool StoreField(const FieldDesc &field, std::string_view text, std::span<uint8_t> record) {
  const std::span<uint8_t> out = record.subspan(field.offset, field.size);
  if (field.null && text.empty()) {
    std::fill(out.begin(), out.end(), *field.null);
    return false;
  }
  if (HasBytesForm(field.type)) {
    if (text.starts_with("0x")) {
      StoreBytesForm(text, out);
      return false;
    }
    return StoreTyped(field, text, out);
  }
  if (!IsText(field.type)) {
    std::fill(out.begin(), out.end(), uint8_t{0});
    if (text.empty()) return false;
    if (field.type == FieldType::Unsigned)
      StoreUnsignedText(text, out);
    else
      StoreSignedText(text, out);
    return false;
  }
  // Converting before cutting makes the capacity count one-byte characters, so the cut cannot
  // split a UTF-8 sequence.
  std::string bytes = Utf8ToCp1252(text);
  if (field.type == FieldType::Zstring && bytes.find('\0') != std::string::npos)
    throw ValueError("a zstring cannot hold the character U+0000");
  const std::size_t capacity = TextCapacity(field);
  const bool cut = bytes.size() > capacity;
  if (cut) bytes.resize(capacity);
  // This comes after the checks that throw, so a refused text leaves the record as it was. The
  // zeros are the padding, and also a zstring's end, since at most size - 1 bytes are copied over
  // them.
  std::fill(out.begin(), out.end(), uint8_t{0});
  auto chars = out;
  if (field.type == FieldType::Lstring) {
    out[0] = static_cast<uint8_t>(bytes.size());
    chars = out.subspan(1);
  }
  std::copy(bytes.begin(), bytes.end(), chars.begin());
  return cut;
}

std::string LoadField(const FieldDesc &field, std::span<const uint8_t> record) {
  const std::span<const uint8_t> in = record.subspan(field.offset, field.size);
  if (field.null) {
    if (std::all_of(in.begin(), in.end(), [&](uint8_t b) { return b == *field.null; })) return {};
    // The copy has no null value, so the inner call goes straight to the type's own branch and the
    // recursion ends there.
    FieldDesc valued = field;
    valued.null.reset();
    std::string text = LoadField(valued, record);
    // The empty cell is the null value's: other bytes that would show as
    // one show as themselves.
    if (text.empty() && HasBytesForm(field.type)) text = "0x" + ToHex(in);
    return text;
  }
  if (HasBytesForm(field.type)) return LoadTypedExactly(field, in);
  const auto text = [](std::span<const uint8_t> b) {
    return Cp1252ToUtf8(std::string_view(reinterpret_cast<const char *>(b.data()), b.size()));
  };
  switch (field.type) {
    case FieldType::String: {
      std::size_t n = in.size();
      while (n > 0 && (in[n - 1] == ' ' || in[n - 1] == 0)) --n;
      return text(in.first(n));
    }
    case FieldType::Lstring: {
      // Records written elsewhere may claim more than the field holds.
      const std::size_t n = std::min<std::size_t>(in[0], in.size() - 1);
      return text(in.subspan(1, n));
    }
    case FieldType::Zstring: {
      // Without a zero byte the search ends at in.end(), and the whole field is the text.
      const auto end = std::find(in.begin(), in.end(), uint8_t{0});
      return text(in.first(static_cast<std::size_t>(end - in.begin())));
    }
    case FieldType::Unsigned:
      return std::to_string(LoadLittleEndian(in));
    case FieldType::Integer:
    case FieldType::Autoincrement:
      return std::to_string(SignExtend(LoadLittleEndian(in), in.size()));
    default:
      break;
  }
  return {};
}

}  // namespace korvo::tool
