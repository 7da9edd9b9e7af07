/*
 * Holds round_half_even to the answers of round_half_even_exact, on picked ties and near ties and
 * on generated sums. The doubles must be equal, with no tolerance.
 */
#include "common/pyfmt.h"

#include <gtest/gtest.h>

#include <random>

using tamsel::pyfmt::round_half_even;
using tamsel::pyfmt::round_half_even_exact;

TEST(RoundHalfEvenFastPath, AgreesWithPythonRoundOnTiesAndNearTies) {
  const double values[] = {2.675, 2.665, 0.125, 0.375, 1.005, -1.005, 0.5, 1.5, 2.5, -2.5,
                           83.33333, 18.25, 247.0000000001, 1e-9, -0.0, 12345678.905,
                           98.76543210, 0.045, 0.055, 99999.995};
  for (double v : values) {
    for (int digits : {0, 1, 2, 4}) {
      EXPECT_EQ(round_half_even(v, digits), round_half_even_exact(v, digits)) << v << " " << digits;
    }
  }
}

TEST(RoundHalfEvenFastPath, AgreesWithPythonRoundOnMoneyLikeSums) {
  // The fixed seed repeats the same values on each run, so a failure can be reproduced.
  std::mt19937_64 rng(7);
  std::uniform_real_distribution<double> cents(-100000, 100000);
  for (int i = 0; i < 200000; ++i) {
    // Sums of cent amounts, the usual input, land near ties often.
    double v = std::round(cents(rng) * 100) / 100 + std::round(cents(rng) * 1000) / 1000;
    int digits = i % 3 == 0 ? 1 : 2;
    ASSERT_EQ(round_half_even(v, digits), round_half_even_exact(v, digits)) << v << " " << digits;
  }
  // Doubles near 2e12 lie 2^-12 apart, so 0.125 is held exactly and this is a true tie.
  EXPECT_EQ(round_half_even(2e12 + 0.125, 2), round_half_even_exact(2e12 + 0.125, 2));
}
