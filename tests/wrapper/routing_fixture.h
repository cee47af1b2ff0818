// A file record wired to test buffers, and a way to name the buffer a
// recorded call received.
#ifndef KORVO_TESTS_ROUTING_FIXTURE_H
#define KORVO_TESTS_ROUTING_FIXTURE_H

#include <korvo/wrapper.h>

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <string>

#include "recording_btrcall.h"

class RoutingFixture : public ::testing::Test {
 protected:
  static constexpr int32_t kRecLen = 120;
  static constexpr int32_t kMaxKey = 3;
  // Slots -2..kMaxKey get buffers; the rest of the table stays null.
  static constexpr int32_t kLastBufferedKey = kMaxKey;

  void SetUp() override {
    recording::Reset();
    F.DataBuf = data.data();
    for (int32_t k = Korvo_KeyBufTable::First; k <= kLastBufferedKey; ++k) {
      F.KeyBuf[k] = keys[static_cast<std::size_t>(k - Korvo_KeyBufTable::First)].data();
    }
    F.FileName = "Company.btr ";
    F.FilePath = "c:\\dev\\";
    F.RecLen = kRecLen;
    F.MaxKey = kMaxKey;
    F.CurKey = 0;
    F.Status = 12345;  // stale: every operation must overwrite it
  }
  void TearDown() override { recording::Reset(); }

  // "null", "DataBuf", "SpecBuf", "KeyBuf[k]", "FileName" or "FilePath"
  // (a private zero-padded copy of the text), "text storage" (the text's own
  // storage, which must never be handed out) or "scratch" (any other buffer).
  std::string BufferName(const void *p, const std::vector<uint8_t> &bytes) const {
    if (p == nullptr) return "null";
    if (p == F.DataBuf) return "DataBuf";
    if (p == F.SpecBuf) return "SpecBuf";
    for (int32_t k = Korvo_KeyBufTable::First; k <= Korvo_KeyBufTable::Last; ++k) {
      if (F.KeyBuf[k] == p) return "KeyBuf[" + std::to_string(k) + "]";
    }
    if (p == F.FileName.data() || p == F.FilePath.data()) return "text storage";
    if (HoldsPadded(bytes, F.FileName)) return "FileName";
    if (HoldsPadded(bytes, F.FilePath)) return "FilePath";
    return "scratch";
  }

  static bool HoldsPadded(const std::vector<uint8_t> &bytes, const std::string &text) {
    if (text.empty() || bytes.size() < text.size()) return false;
    for (std::size_t i = 0; i < bytes.size(); ++i) {
      const uint8_t want = i < text.size() ? static_cast<uint8_t>(text[i]) : 0;
      if (bytes[i] != want) return false;
    }
    return true;
  }

  std::array<uint8_t, kRecLen> data{};
  std::array<std::array<uint8_t, 255>, Korvo_KeyBufTable::Count> keys{};
  Korvo_rec F{};
};

#endif  // KORVO_TESTS_ROUTING_FIXTURE_H
