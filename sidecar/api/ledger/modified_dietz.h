// An account's organic return over a period by the Modified Dietz method: each deposit or
// withdrawal weighs by the share of the period it spent in the account.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace tamsel::api {

struct Contribution {
  std::string date;  // its first 10 characters are read as YYYY-MM-DD
  double amount = 0;  // money in positive
};

struct TrueReturn {
  double starting_nlv = 0;
  double ending_nlv = 0;
  double net_contributions = 0;
  double organic_pnl = 0;
  std::optional<double> weighted_capital;    // rounded to 2
  std::optional<double> organic_return_pct;  // percent, rounded to 2
  // "modified_dietz", "incomplete_starting_nlv" (no starting value but capital came in),
  // "insufficient_capital" (no return computable) or "single_day_period".
  std::string method;
};

// The return over [start, end] (both YYYY-MM-DD). A period of 0 days or less (or dates that
// cannot be read) is "single_day_period". A contribution's date is clamped into the period; one
// whose date cannot be read still counts in the net contributions but not in the capital.
TrueReturn _modified_dietz(double starting_nlv, double ending_nlv,
                           const std::vector<Contribution>& contributions,
                           const std::string& start, const std::string& end);

}  // namespace tamsel::api
