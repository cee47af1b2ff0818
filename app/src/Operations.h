// The record-manager operations the windows ask of BtrOperation.
#ifndef KORVO_APP_OPERATIONS_H
#define KORVO_APP_OPERATIONS_H

#include <cstdint>

namespace BtrOp {
inline constexpr int32_t Open = 0;
inline constexpr int32_t Insert = 2;
inline constexpr int32_t Update = 3;
// Operations and statuses are separate sets of numbers that overlap: 4 is Delete here but
// KeyNotFound as a status, and 5 is GetEqual or Duplicates. A bare number therefore means nothing
// without knowing which set it belongs to.
inline constexpr int32_t Delete = 4;
inline constexpr int32_t GetEqual = 5;
inline constexpr int32_t GetNext = 6;
inline constexpr int32_t GetPrevious = 7;
inline constexpr int32_t GetFirst = 12;
inline constexpr int32_t GetLast = 13;
inline constexpr int32_t SetDirectory = 17;
inline constexpr int32_t Reset = 28;
}  // namespace BtrOp

namespace BtrStatus {
inline constexpr int32_t Success = 0;
inline constexpr int32_t KeyNotFound = 4;
inline constexpr int32_t Duplicates = 5;
inline constexpr int32_t EndOfFile = 9;
}  // namespace BtrStatus

#endif  // KORVO_APP_OPERATIONS_H
