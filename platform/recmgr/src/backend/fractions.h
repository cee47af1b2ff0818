// Places in an order as fractions of it in hundredths of a percent (Get By
// Percentage, Find Percentage), and back, to the nearest: the first of n
// rows is 0 and the last 10,000, both ways, so that a fraction found is the
// record it reads back.
#ifndef KORVO_RECMGR_BACKEND_FRACTIONS_H
#define KORVO_RECMGR_BACKEND_FRACTIONS_H

#include <algorithm>
#include <cstdint>

namespace korvo::recmgr {

inline constexpr int64_t kWholeFraction = 10000;

// The rank (0-based, of `rows`) at `fraction`.
inline int64_t RankAt(int64_t fraction, int64_t rows) {
  return (fraction * (rows - 1) + kWholeFraction / 2) / kWholeFraction;
}
// The fraction of `rank`; a rank estimated past the last is the last.
inline int64_t FractionOf(int64_t rank, int64_t rows) {
  if (rows <= 1 || rank <= 0) return 0;
  return std::min(kWholeFraction, (rank * kWholeFraction + (rows - 1) / 2) / (rows - 1));
}

}  // namespace korvo::recmgr

#endif  // KORVO_RECMGR_BACKEND_FRACTIONS_H
