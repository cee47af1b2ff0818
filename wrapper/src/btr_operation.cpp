#include <korvo/btrcall.h>
#include <korvo/wrapper.h>

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "raw_call.h"

namespace {

constexpr std::size_t kKeyBufferLength = KORVO_MAX_KEY_LENGTH;
constexpr uint32_t kSpecBufLength = sizeof(Korvo_rec::SpecBuf);
static_assert(kSpecBufLength == 512);

constexpr int32_t kStatusInvalidOperation = BSTATUS_INVALID_OPERATION;
constexpr int32_t kStatusInvalidKey = BSTATUS_INVALID_KEY;

enum class Group { Open, FileLevel, Read, Default };

// Truncating remainder: negative codes that are not whole hundreds have a
// negative remainder and so fall in the default group.
Group GroupOf(int32_t Op) {
  switch (Op % 100) {
    case BOP_OPEN:
    case BOP_SET_OWNER:
      return Group::Open;
    case BOP_CREATE:
    case BOP_STAT:
    case BOP_EXTEND:
    case BOP_SET_DIRECTORY:
    case BOP_GET_DIRECTORY:
    case BOP_CREATE_INDEX:
      return Group::FileLevel;
    case BOP_GET_EQUAL:
    case BOP_GET_NEXT:
    case BOP_GET_PREVIOUS:
    case BOP_GET_GREATER:
    case BOP_GET_GE:
    case BOP_GET_LESS:
    case BOP_GET_LE:
    case BOP_GET_FIRST:
    case BOP_GET_LAST:
    case BOP_GET_DIRECT:
      return Group::Read;
    default:
      return Group::Default;
  }
}

uint32_t RecordLength(const Korvo_rec &F) {
  return static_cast<uint16_t>(F.RecLen);
}

void *KeyBufferOf(Korvo_rec &F, int32_t Key) {
  return Korvo_KeyBufTable::InRange(Key) ? F.KeyBuf[Key] : nullptr;
}

// A text handed to the record manager as a key buffer. The record manager
// may write up to 255 bytes there (Get Directory does), so it gets a private
// zero-padded copy of that size; one more zero byte at the end keeps the
// taking back bounded whatever it wrote.
class TextKeyBuffer {
 public:
  explicit TextKeyBuffer(std::string &text)
      : text_(text), bytes_(std::max(kKeyBufferLength, text.size()) + 1, '\0') {
    std::copy(text.begin(), text.end(), bytes_.begin());
  }
  TextKeyBuffer(const TextKeyBuffer &) = delete;
  TextKeyBuffer &operator=(const TextKeyBuffer &) = delete;

  void *Data() { return bytes_.data(); }
  // The text becomes what the record manager left, up to the first zero.
  void TakeBack() { text_.assign(bytes_.data()); }

 private:
  std::string &text_;
  std::vector<char> bytes_;
};

// Moves the key path from F.CurKey to Key through the first record of the
// old path. Only Get Direct's status decides whether CurKey follows.
void SwitchKeyPath(Korvo_rec &F, uint32_t &Len, int32_t Key) {
  std::array<uint8_t, kKeyBufferLength> scratch{};
  const int32_t old_key = F.CurKey;
  void *old_key_buffer = Korvo_KeyBufTable::InRange(old_key)
                             ? F.KeyBuf[old_key]
                             : static_cast<void *>(scratch.data());

  F.Status = BtrRawCall(BOP_GET_FIRST, F.PosBlock, F.DataBuf, Len,
                        old_key_buffer, old_key);
  F.Status = BtrRawCall(BOP_GET_POSITION, F.PosBlock, F.DataBuf, Len,
                        old_key_buffer, old_key);
  // Get Position shortened Len to the 4-byte position.
  Len = RecordLength(F);
  F.Status = BtrRawCall(BOP_GET_DIRECT, F.PosBlock, F.DataBuf, Len,
                        scratch.data(), Key);
  if (F.Status == BSTATUS_SUCCESS || F.Status == BSTATUS_INVALID_POSITION) {
    F.CurKey = Key;
  }
}

void Read(Korvo_rec &F, int32_t Op, uint32_t &Len, int32_t Key) {
  if (Key > F.MaxKey) {
    F.Status = kStatusInvalidOperation;
    return;
  }
  if (!Korvo_KeyBufTable::InRange(Key)) {
    F.Status = kStatusInvalidKey;
    return;
  }
  if (Key != F.CurKey) SwitchKeyPath(F, Len, Key);
  // Made whether or not the switch succeeded, with Len as it was left.
  F.Status = BtrRawCall(Op, F.PosBlock, F.DataBuf, Len, F.KeyBuf[Key], Key);
}

}  // namespace

void BtrOperation(Korvo_rec &F, int32_t Op, int32_t Key) {
  uint32_t Len = RecordLength(F);
  switch (GroupOf(Op)) {
    case Group::Open: {
      TextKeyBuffer name(F.FileName);
      F.Status = BtrRawCall(Op, F.PosBlock, F.DataBuf, Len, name.Data(), Key);
      name.TakeBack();
      break;
    }
    case Group::FileLevel: {
      Len = kSpecBufLength;
      TextKeyBuffer path(F.FilePath);
      F.Status = BtrRawCall(Op, F.PosBlock, F.SpecBuf, Len, path.Data(), 0);
      path.TakeBack();
      break;
    }
    case Group::Read:
      Read(F, Op, Len, Key);
      break;
    case Group::Default:
      F.Status =
          BtrRawCall(Op, F.PosBlock, F.DataBuf, Len, KeyBufferOf(F, Key), Key);
      break;
  }
}
