// Technical indicators over a daily candle series (oldest first): moving averages, Wilder
// RSI, MACD, ATR, Bollinger bands, the 52-week range, a volume ratio, swing support and
// resistance, and plain-word trend and signal labels, for the Intel page and the
// assistant's symbol context. Pure computation: no input, output or clock.
#pragma once

#include "sidecar/Team/fmp.h"

#include <nlohmann/json_fwd.hpp>

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

namespace tamsel::technicals {

// Fewer bars than this give INSUFFICIENT_HISTORY.
inline constexpr std::size_t MIN_BARS = 15;
inline constexpr const char* INSUFFICIENT_HISTORY =
    "Insufficient price history for technical analysis";

// One value per bar; nullopt where the indicator has no value yet.
using Series = std::vector<std::optional<double>>;

// Mean of closes i-p+1 .. i from bar p-1 on.
Series sma(const std::vector<double>& closes, std::size_t period);
// From bar p-1 (seeded with the mean of the first p closes), then
// close × k + previous × (1 − k) with k = 2 / (p + 1).
Series ema(const std::vector<double>& closes, std::size_t period);
// Wilder RSI: needs period + 1 closes; the first value belongs to bar `period`. 100 when the
// average loss is 0, 0 when the average gain is 0 and the loss is not.
Series rsi(const std::vector<double>& closes, std::size_t period = 14);

struct Macd {
  Series line;       // EMA 12 − EMA 26, from bar 25
  Series signal;     // EMA 9 of the line's values, on the same bars
  Series histogram;  // line − signal
};
Macd macd(const std::vector<double>& closes);

// The final Wilder average true range over 14 bars; nullopt with fewer than 15 bars.
std::optional<double> atr(const std::vector<fmp::PriceBar>& bars, std::size_t period = 14);

struct Bands {
  double upper = 0, middle = 0, lower = 0;
};
// Bands of the last bar: mean of the last 20 closes ± 2 population standard deviations;
// nullopt with fewer than 20 closes.
std::optional<Bands> bollinger(const std::vector<double>& closes);

struct SwingLevels {
  std::vector<double> resistance;  // kept swing highs, highest first
  std::vector<double> support;     // kept swing lows, highest first
};
// Swing highs and lows of the last 90 bars (window 5), rounded to cents, thinned from the
// most recent backwards to at most 3 each, none within 1 percent of a kept one.
SwingLevels swing_levels(const std::vector<fmp::PriceBar>& bars);

// The labels of the summary.
std::string trend_label(double close, std::optional<double> sma20, std::optional<double> sma50,
                        std::optional<double> sma200);
std::string rsi_label(std::optional<double> rsi_value);
std::string macd_label(std::optional<double> line, std::optional<double> signal,
                       std::optional<double> histogram);

struct DatedValue {
  std::string date;
  double value = 0;
};
struct MacdPoint {
  std::string date;
  double macd = 0, signal = 0, histogram = 0;
};

// Every field is nullopt when it cannot be computed for lack of bars; the averages, EMAs,
// MACD values and ATR are also nullopt when exactly 0 (an RSI of 0 is a real value).
struct TechnicalsSummary {
  double current_price = 0;  // 2 decimals
  double change_pct = 0;     // 2 decimals
  std::string trend;
  std::optional<double> sma_20, sma_50, sma_200;              // 2 decimals
  std::optional<double> sma_20_pct, sma_50_pct, sma_200_pct;  // 1 decimal
  std::optional<double> ema_12, ema_26;                       // 2 decimals
  std::optional<double> rsi;                                  // 1 decimal
  std::string rsi_signal;
  std::vector<DatedValue> rsi_series;  // 4 decimals
  std::optional<double> macd, macd_signal_line, macd_histogram;  // 4 decimals
  std::string macd_signal;
  std::vector<MacdPoint> macd_series;  // 4 decimals
  std::optional<double> atr;           // 2 decimals
  std::optional<double> bb_upper, bb_middle, bb_lower;  // 2 decimals
  std::optional<double> week52_high, week52_low;        // 2 decimals
  std::optional<double> pct_from_52w_high, pct_from_52w_low;  // 1 decimal
  std::optional<double> volume_ratio;                   // 2 decimals
  std::vector<double> resistance, support;
  std::vector<DatedValue> price_series;  // close, 2 decimals
  std::size_t bars_analyzed = 0;
};

// The summary of `history`; nullopt with fewer than MIN_BARS bars. `chart_bars` bounds the
// three series (each holds at most that many entries, the most recent).
std::optional<TechnicalsSummary> compute_technicals(const std::vector<fmp::PriceBar>& history,
                                                    std::size_t chart_bars = 60);

// The summary as the API answers it (fields in declaration order, nullopt as null; the
// series as {date, rsi}, {date, macd, signal, histogram} and {date, close}), or
// {"error": INSUFFICIENT_HISTORY}.
nlohmann::ordered_json technicals_json(const std::vector<fmp::PriceBar>& history,
                                       std::size_t chart_bars = 60);
nlohmann::ordered_json to_json(const TechnicalsSummary& summary);

}  // namespace tamsel::technicals
