// CompUnit: the company file. The record layout, the one record buffer and
// key buffer every operation on it uses, its file record, and the routine
// that describes the file.
#ifndef KORVO_COMPANY_H
#define KORVO_COMPANY_H

#include <korvo/wrapper.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

// Text of capacity N in N + 1 bytes: a length byte, then up to N single-byte
// characters. Bytes after the characters are zero in whatever this program
// writes.
template <std::size_t N>
struct ShortStr {
  static_assert(N >= 1 && N <= 255);
  static constexpr std::size_t Capacity = N;

  uint8_t Len = 0;
  char Chars[N] = {};

  // The characters, never more than the capacity, whatever the length byte
  // says (records written by other programs may hold any length byte).
  std::string_view View() const {
    return {Chars, Len <= N ? std::size_t{Len} : N};
  }
  // Stores `text` cut to the capacity; the bytes after it become zero.
  void Assign(std::string_view text) {
    const std::size_t n = text.size() < N ? text.size() : N;
    Len = static_cast<uint8_t>(n);
    for (std::size_t i = 0; i < N; ++i) Chars[i] = i < n ? text[i] : '\0';
  }
};

#pragma pack(push, 1)
struct CompanyRec {
  ShortStr<5> Code;      // offset 0, key 0
  ShortStr<25> Name;     // offset 6, key 1
  ShortStr<25> Addr;     // offset 32
  ShortStr<20> City;     // offset 58
  ShortStr<2> State;     // offset 79
  ShortStr<10> Zip;      // offset 82
  ShortStr<25> Contact;  // offset 93
  uint8_t Filler = 0;    // offset 119, always 0 when written here
};
#pragma pack(pop)

static_assert(sizeof(CompanyRec) == 120);
static_assert(offsetof(CompanyRec, Code) == 0);
static_assert(offsetof(CompanyRec, Name) == 6);
static_assert(offsetof(CompanyRec, Addr) == 32);
static_assert(offsetof(CompanyRec, City) == 58);
static_assert(offsetof(CompanyRec, State) == 79);
static_assert(offsetof(CompanyRec, Zip) == 82);
static_assert(offsetof(CompanyRec, Contact) == 93);
static_assert(offsetof(CompanyRec, Filler) == 119);

using CompanyKey0 = ShortStr<5>;
static_assert(sizeof(CompanyKey0) == 6);

inline constexpr const char *CompFileName = "Company.btr ";  // trailing blank kept
inline constexpr int32_t CompRecLen = 120;
inline constexpr int32_t CompMaxKey = 1;

// The globals of the company file; they live for the whole run and are zero
// at start. CompFile refers to CompRecord and CompKey0.
extern CompanyRec CompRecord;
extern CompanyKey0 CompKey0;
extern Korvo_rec CompFile;

// Fills CompFile with the description of the company file: FilePath,
// FileName, RecLen, DataBuf, CurKey, MaxKey and KeyBuf[0], in that order.
// PosBlock, Status, SpecBuf and the other key slots are not touched, so
// calling it again on an open file keeps the position block.
void SetupCompFile();

#endif  // KORVO_COMPANY_H
