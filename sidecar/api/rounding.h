// Python's round(value, ndigits) for the money figures of the portfolio views, fast.
//
// pyfmt::round_half_even formats and re-reads the number, about a microsecond a call; the P&L
// views round after every addition, hundreds of thousands of times on a large ledger. This
// scales instead, and hands the rare values that sit too near a rounding tie for the scaled
// product to be trusted to pyfmt, so the result is always the same double.
#pragma once

#include "common/pyfmt.h"

#include <cmath>

namespace tamsel::api {

inline double round_half_even_fast(double value, int ndigits) {
  static constexpr double kScale[] = {1, 10, 100, 1e3, 1e4, 1e5, 1e6};
  if (ndigits < 0 || ndigits > 6 || !std::isfinite(value)) {
    return pyfmt::round_half_even(value, ndigits);
  }
  double scale = kScale[ndigits];
  double scaled = value * scale;
  // The product carries an error of at most half a unit in its last place; away from the
  // ties by far more than that, the nearest integer is the one exact rounding picks.
  if (std::fabs(scaled) >= 1e9) return pyfmt::round_half_even(value, ndigits);
  double fraction = scaled - std::floor(scaled);
  if (std::fabs(fraction - 0.5) < 1e-6) return pyfmt::round_half_even(value, ndigits);
  // A whole number below 2^53 divided by a power of ten is the double nearest that decimal,
  // which is what reading the formatted text back gives.
  return std::round(scaled) / scale;
}

}  // namespace tamsel::api
