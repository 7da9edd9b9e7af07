/*
 * Turns a daily candle history, oldest first, into a rounded indicator summary and its JSON form.
 * compute_technicals extracts the closes once, then passes a single TechnicalsSummary through the
 * fill helpers, which store headline values, labels and chart series. Series run parallel to the
 * closes, so one index addresses a bar, its close and its indicator values. Labels and percentages
 * are worked out from unrounded numbers, while swing levels are rounded before they are thinned.
 * The length check in compute_technicals must come first, because later helpers read the first or
 * last bar without testing for one.
 */
#include "sidecar/Team/technicals.h"

#include "common/json_instances.h"
#include "common/pyfmt.h"

#include <algorithm>
#include <cmath>
#include <numeric>

namespace tamsel::technicals {

using nlohmann::ordered_json;

namespace {

constexpr std::size_t kSwingLookback = 90;
// Bars required on each side of a swing point, so a full 90-bar lookback has 80 candidates and the
// newest five bars can never be one.
constexpr std::size_t kSwingWindow = 5;
constexpr std::size_t kMaxLevels = 3;
constexpr std::size_t kYearBars = 252;
constexpr std::size_t kVolumeBars = 20;

double round_to(double value, int digits) { return pyfmt::round_half_even(value, digits); }

// Keeps an exact 0, unlike nonzero, because an RSI of 0 is a real reading.
std::optional<double> rounded(std::optional<double> value, int digits) {
  if (!value) return std::nullopt;
  return round_to(*value, digits);
}

// The summary's rule for averages, EMAs, MACD values and ATR: an exact 0 reads as "none".
std::optional<double> nonzero(std::optional<double> value, int digits) {
  // The test is on the unrounded value: 0.001 at two digits passes and is stored as 0.0, while an
  // exact 0 becomes nullopt.
  if (!value || *value == 0.0) return std::nullopt;
  return round_to(*value, digits);
}

// An empty series and a last bar without a value both come back as nullopt, so callers need only
// one check.
std::optional<double> last_of(const Series& s) {
  if (s.empty()) return std::nullopt;
  return s.back();
}

// (close − reference) / reference × 100, one decimal.
std::optional<double> pct_from(double close, std::optional<double> reference) {
  // A zero reference would divide by zero. With close 95 and reference 100 the result is -5.0.
  if (!reference || *reference == 0.0) return std::nullopt;
  return round_to((close - *reference) / *reference * 100.0, 1);
}

std::vector<double> closes_of(const std::vector<fmp::PriceBar>& bars) {
  std::vector<double> out;
  out.reserve(bars.size());
  for (const auto& b : bars) out.push_back(b.close);
  return out;
}

// The swing points of one side: bars whose value is the extreme of its ±window span.
std::vector<double> swing_points(const std::vector<fmp::PriceBar>& bars, bool highs) {
  std::vector<double> out;
  const std::size_t n = bars.size();
  // Starting at the window and stopping while i + window is below n keeps both ends of the span in
  // range without unsigned wrap-around. Fewer than 11 bars give no points.
  for (std::size_t i = kSwingWindow; i + kSwingWindow < n; ++i) {
    const double value = highs ? bars[i].high : bars[i].low;
    bool extreme = true;
    for (std::size_t j = i - kSwingWindow; j <= i + kSwingWindow && extreme; ++j) {
      const double other = highs ? bars[j].high : bars[j].low;
      // Ties count as extremes, so two equal highs close together both qualify; thin_levels later
      // drops the repeat.
      extreme = highs ? other <= value : other >= value;
    }
    if (extreme) out.push_back(round_to(value, 2));
  }
  return out;
}

// From the most recent backwards, at most kMaxLevels levels, none within 1 % of a kept one;
// highest first.
std::vector<double> thin_levels(const std::vector<double>& levels) {
  // Kept levels stay in order of recency until the final sort. Highs 100, 105, 100.5 (oldest
  // first) keep 100.5, then 105, then drop 100 as only about 0.5 % away, giving 105, 100.5.
  std::vector<double> kept;
  for (auto it = levels.rbegin(); it != levels.rend() && kept.size() < kMaxLevels; ++it) {
    const double level = *it;
    const bool near = std::any_of(kept.begin(), kept.end(), [&](double k) {
      // Distance is measured relative to the kept level, and exactly 1 % is far enough: 99
      // survives beside 100. The 0.01 floor keeps the divisor above zero when a kept level is 0.
      return std::abs(level - k) / std::max(k, 0.01) < 0.01;
    });
    if (!near) kept.push_back(level);
  }
  std::sort(kept.begin(), kept.end(), std::greater<>());
  return kept;
}

// Drops from the front, which is the oldest end of the chart series; a shorter list is left alone
// and a count of 0 empties it.
template <typename T>
void keep_last(std::vector<T>& items, std::size_t count) {
  if (items.size() > count) items.erase(items.begin(), items.end() - static_cast<long>(count));
}

// The year's range and the distances of the last close from it.
void fill_year_range(TechnicalsSummary& s, const std::vector<fmp::PriceBar>& bars, double close) {
  // With 300 bars the range starts at index 48; shorter histories use every bar. At least one bar
  // is required, as bars[from] is read straight away.
  const std::size_t from = bars.size() > kYearBars ? bars.size() - kYearBars : 0;
  double high = bars[from].high, low = bars[from].low;
  for (std::size_t i = from; i < bars.size(); ++i) {
    high = std::max(high, bars[i].high);
    low = std::min(low, bars[i].low);
  }
  s.week52_high = round_to(high, 2);
  s.week52_low = round_to(low, 2);
  // Uses the unrounded extremes, and a zero extreme gives 0.0 instead of a division by zero. Close
  // 90 with high 120 and low 60 gives -25.0 and 50.0.
  s.pct_from_52w_high = high == 0.0 ? 0.0 : round_to((close - high) / high * 100.0, 1);
  s.pct_from_52w_low = low == 0.0 ? 0.0 : round_to((close - low) / low * 100.0, 1);
}

// The mean includes the last bar itself: nineteen volumes of 100 and a last one of 200 average
// 105, so the ratio is 1.9. Needs a non-empty history; under 20 bars it averages what there is.
std::optional<double> volume_ratio(const std::vector<fmp::PriceBar>& bars) {
  const std::size_t count = std::min(kVolumeBars, bars.size());
  double sum = 0;
  for (std::size_t i = bars.size() - count; i < bars.size(); ++i) sum += bars[i].volume;
  const double mean = sum / static_cast<double>(count);
  const double last = bars.back().volume;
  // A last volume of 0 is reported as no ratio, not as a ratio of 0.
  if (mean == 0.0 || last == 0.0) return std::nullopt;
  return round_to(last / mean, 2);
}

void fill_averages(TechnicalsSummary& s, const std::vector<double>& closes, double close) {
  const auto s20 = last_of(sma(closes, 20)), s50 = last_of(sma(closes, 50)),
             s200 = last_of(sma(closes, 200));
  // Takes the raw averages, before nonzero turns an exact 0 into nullopt, so the label treats an
  // average as missing only when there are too few closes.
  s.trend = trend_label(close, s20, s50, s200);
  s.sma_20 = nonzero(s20, 2);
  s.sma_50 = nonzero(s50, 2);
  s.sma_200 = nonzero(s200, 2);
  s.sma_20_pct = pct_from(close, s20);
  s.sma_50_pct = pct_from(close, s50);
  s.sma_200_pct = pct_from(close, s200);
  s.ema_12 = nonzero(last_of(ema(closes, 12)), 2);
  s.ema_26 = nonzero(last_of(ema(closes, 26)), 2);
}

void fill_rsi(TechnicalsSummary& s, const std::vector<fmp::PriceBar>& bars,
              const std::vector<double>& closes, std::size_t chart_bars) {
  const Series values = rsi(closes);
  const auto latest = last_of(values);
  s.rsi = rounded(latest, 1);
  // Labelled from the unrounded value: 69.96 is shown as 70.0 but still reads "Bullish".
  s.rsi_signal = rsi_label(latest);
  for (std::size_t i = 0; i < bars.size(); ++i) {
    // Indexing values by bar relies on closes having been built from these same bars. Bars before
    // the first RSI value are left out, so 15 bars chart a single point.
    if (values[i]) s.rsi_series.push_back({bars[i].date, round_to(*values[i], 4)});
  }
  keep_last(s.rsi_series, chart_bars);
}

void fill_macd(TechnicalsSummary& s, const std::vector<fmp::PriceBar>& bars,
               const std::vector<double>& closes, std::size_t chart_bars) {
  const Macd m = macd(closes);
  const auto line = last_of(m.line), signal = last_of(m.signal), hist = last_of(m.histogram);
  s.macd = nonzero(line, 4);
  s.macd_signal_line = nonzero(signal, 4);
  s.macd_histogram = nonzero(hist, 4);
  s.macd_signal = macd_label(line, signal, hist);
  for (std::size_t i = 0; i < bars.size(); ++i) {
    // A point needs all three values, and the signal starts at bar 33. With 26 to 33 bars the
    // headline MACD is therefore set while the chart series is empty and the label is "N/A".
    if (!m.line[i] || !m.signal[i] || !m.histogram[i]) continue;
    s.macd_series.push_back({bars[i].date, round_to(*m.line[i], 4), round_to(*m.signal[i], 4),
                             round_to(*m.histogram[i], 4)});
  }
  keep_last(s.macd_series, chart_bars);
}

// A missing value becomes JSON null, so its key still appears in the answer.
ordered_json opt(const std::optional<double>& v) { return v ? ordered_json(*v) : ordered_json(); }

}  // namespace

Series sma(const std::vector<double>& closes, std::size_t period) {
  Series out(closes.size());
  // A period of 0 would wrap period - 1 around and divide by zero. Too few closes need no check,
  // since the loop then never runs and every entry stays nullopt.
  if (period == 0) return out;
  // Each window is summed afresh, so no rounding drift of a running sum builds up.
  for (std::size_t i = period - 1; i < closes.size(); ++i) {
    out[i] = std::accumulate(closes.begin() + static_cast<long>(i + 1 - period),
                             closes.begin() + static_cast<long>(i + 1), 0.0) /
             static_cast<double>(period);
  }
  return out;
}

// With period 3 and closes 1, 2, 3, 6, the seed at index 2 is 2, k is 0.5, and index 3 becomes 6 ×
// 0.5 + 2 × 0.5 = 4.
Series ema(const std::vector<double>& closes, std::size_t period) {
  Series out(closes.size());
  if (period == 0 || closes.size() < period) return out;
  const double k = 2.0 / (static_cast<double>(period) + 1.0);
  double value = std::accumulate(closes.begin(), closes.begin() + static_cast<long>(period), 0.0) /
                 static_cast<double>(period);
  out[period - 1] = value;
  for (std::size_t i = period; i < closes.size(); ++i) {
    value = closes[i] * k + value * (1.0 - k);
    out[i] = value;
  }
  return out;
}

Series rsi(const std::vector<double>& closes, std::size_t period) {
  Series out(closes.size());
  if (period == 0 || closes.size() < period + 1) return out;
  // The zero-loss case is tested first to avoid dividing by zero, so a completely flat run also
  // gives 100.
  auto value_of = [](double gain, double loss) {
    if (loss == 0.0) return 100.0;
    return 100.0 - 100.0 / (1.0 + gain / loss);
  };
  double gain = 0, loss = 0;
  // Changes start at index 1, as each needs the close before it; that is why period + 1 closes are
  // required. With period 2 and closes 10, 12, 11 the average gain is 1, the average loss 0.5, and
  // the RSI about 66.67.
  for (std::size_t t = 1; t <= period; ++t) {
    const double change = closes[t] - closes[t - 1];
    gain += std::max(change, 0.0);
    loss += std::max(-change, 0.0);
  }
  gain /= static_cast<double>(period);
  loss /= static_cast<double>(period);
  out[period] = value_of(gain, loss);
  const double keep = static_cast<double>(period - 1);
  for (std::size_t t = period + 1; t < closes.size(); ++t) {
    const double change = closes[t] - closes[t - 1];
    // Wilder smoothing: the old average keeps period - 1 parts and the new change adds one.
    // Continuing that example with 13, gain is (1 + 2) / 2 = 1.5, loss 0.25, and the RSI about
    // 85.71.
    gain = (gain * keep + std::max(change, 0.0)) / static_cast<double>(period);
    loss = (loss * keep + std::max(-change, 0.0)) / static_cast<double>(period);
    out[t] = value_of(gain, loss);
  }
  return out;
}

Macd macd(const std::vector<double>& closes) {
  const Series fast = ema(closes, 12), slow = ema(closes, 26);
  Macd m{Series(closes.size()), Series(closes.size()), Series(closes.size())};
  // The signal EMA takes plain numbers without gaps, so the line's values are packed here and
  // line_bars remembers which bar each came from. For 40 closes the packed values cover bars 25 to
  // 39, and the first signal, at packed index 8, goes back to bar 33.
  std::vector<double> line_values;
  std::vector<std::size_t> line_bars;
  for (std::size_t i = 0; i < closes.size(); ++i) {
    if (!fast[i] || !slow[i]) continue;
    m.line[i] = *fast[i] - *slow[i];
    line_values.push_back(*m.line[i]);
    line_bars.push_back(i);
  }
  const Series signal = ema(line_values, 9);
  for (std::size_t j = 0; j < line_values.size(); ++j) {
    if (!signal[j]) continue;
    const std::size_t bar = line_bars[j];
    m.signal[bar] = signal[j];
    m.histogram[bar] = *m.line[bar] - *signal[j];
  }
  return m;
}

std::optional<double> atr(const std::vector<fmp::PriceBar>& bars, std::size_t period) {
  if (period == 0 || bars.size() < period + 1) return std::nullopt;
  // Including the previous close lets a gap count: after a close of 100, a bar from 105 to 108 has
  // a true range of 8, not 3. Must not be called with index 0.
  auto true_range = [&](std::size_t i) {
    const double prev = bars[i - 1].close;
    return std::max({bars[i].high - bars[i].low, std::abs(bars[i].high - prev),
                     std::abs(bars[i].low - prev)});
  };
  double value = 0;
  // The seed is the plain mean of the first `period` true ranges; with exactly period + 1 bars it
  // is the result.
  for (std::size_t i = 1; i <= period; ++i) value += true_range(i);
  value /= static_cast<double>(period);
  for (std::size_t i = period + 1; i < bars.size(); ++i) {
    value = (value * static_cast<double>(period - 1) + true_range(i)) /
            static_cast<double>(period);
  }
  return value;
}

std::optional<Bands> bollinger(const std::vector<double>& closes) {
  constexpr std::size_t kPeriod = 20;
  // Also protects the iterator subtraction below from reaching before the first close.
  if (closes.size() < kPeriod) return std::nullopt;
  const auto first = closes.end() - static_cast<long>(kPeriod);
  const double middle = std::accumulate(first, closes.end(), 0.0) / kPeriod;
  double squares = 0;
  for (auto it = first; it != closes.end(); ++it) squares += (*it - middle) * (*it - middle);
  // Ten closes of 99 and ten of 101 have mean 100 and deviation 1, giving bands at 102 and 98.
  // Identical closes make all three bands equal.
  const double deviation = std::sqrt(squares / kPeriod);
  return Bands{middle + 2 * deviation, middle, middle - 2 * deviation};
}

SwingLevels swing_levels(const std::vector<fmp::PriceBar>& bars) {
  const std::size_t from = bars.size() > kSwingLookback ? bars.size() - kSwingLookback : 0;
  // Works on a copy of the lookback span, so older bars are neither candidates nor neighbours in
  // the comparison.
  const std::vector<fmp::PriceBar> recent(bars.begin() + static_cast<long>(from), bars.end());
  return {thin_levels(swing_points(recent, true)), thin_levels(swing_points(recent, false))};
}

std::string trend_label(double close, std::optional<double> sma20, std::optional<double> sma50,
                        std::optional<double> sma200) {
  // Order matters, since the strongest uptrend also meets the plain uptrend test. Close 100 with
  // averages 102, 98 and 95 fails the first and returns "Uptrend" from the second. Comparisons are
  // strict, so equal values fall through.
  if (sma20 && sma50 && sma200) {
    if (close > *sma20 && *sma20 > *sma50 && *sma50 > *sma200) return "Strong uptrend";
    if (close > *sma50 && *sma50 > *sma200) return "Uptrend";
    if (close < *sma20 && *sma20 < *sma50) return "Downtrend";
    if (close < *sma50) return "Below 50-day MA";
    return "Mixed";
  }
  if (sma20 && sma50) {
    if (close > *sma20 && *sma20 > *sma50) return "Uptrend";
    if (close < *sma20 && *sma20 < *sma50) return "Downtrend";
    return "Mixed";
  }
  // Reached when the 20- or 50-day average is missing, which in the summary means fewer than 50
  // closes.
  return "Insufficient data";
}

std::string rsi_label(std::optional<double> rsi_value) {
  if (!rsi_value) return "N/A";
  const double v = *rsi_value;
  // The outer limits come first because 70 would also pass the 55 test, and 30 the 45 test. All
  // four limits are inclusive, leaving "Neutral" strictly between 45 and 55.
  if (v >= 70) return "Overbought";
  if (v <= 30) return "Oversold";
  if (v >= 55) return "Bullish";
  if (v <= 45) return "Bearish";
  return "Neutral";
}

std::string macd_label(std::optional<double> line, std::optional<double> signal,
                       std::optional<double> histogram) {
  if (!line || !signal) return "N/A";
  // Equal line and signal values read as bearish, as the test is strict.
  std::string label = *line > *signal ? "Bullish crossover" : "Bearish crossover";
  if (histogram) label += *histogram > 0 ? " (strengthening)" : " (weakening)";
  return label;
}

std::optional<TechnicalsSummary> compute_technicals(const std::vector<fmp::PriceBar>& history,
                                                    std::size_t chart_bars) {
  // Fifteen bars are just enough for a first 14-period RSI and ATR, and guarantee the previous
  // close read below.
  if (history.size() < MIN_BARS) return std::nullopt;
  const std::vector<double> closes = closes_of(history);
  const double close = closes.back(), previous = closes[closes.size() - 2];

  TechnicalsSummary s;
  s.current_price = round_to(close, 2);
  s.change_pct = previous == 0.0 ? 0.0 : round_to((close - previous) / previous * 100.0, 2);
  fill_averages(s, closes, close);
  fill_rsi(s, history, closes, chart_bars);
  fill_macd(s, history, closes, chart_bars);
  s.atr = nonzero(atr(history), 2);
  // With 15 to 19 bars there are no bands and the three fields stay nullopt.
  if (auto bands = bollinger(closes)) {
    s.bb_upper = round_to(bands->upper, 2);
    s.bb_middle = round_to(bands->middle, 2);
    s.bb_lower = round_to(bands->lower, 2);
  }
  fill_year_range(s, history, close);
  s.volume_ratio = volume_ratio(history);
  SwingLevels levels = swing_levels(history);
  s.resistance = std::move(levels.resistance);
  s.support = std::move(levels.support);
  for (const auto& bar : history) s.price_series.push_back({bar.date, round_to(bar.close, 2)});
  keep_last(s.price_series, chart_bars);
  // Counts the full history, not the trimmed chart series.
  s.bars_analyzed = history.size();
  return s;
}

ordered_json to_json(const TechnicalsSummary& s) {
  // Created as arrays explicitly so that an empty series is written as [] and not as null.
  ordered_json rsi_points = ordered_json::array(), macd_points = ordered_json::array(),
               prices = ordered_json::array();
  for (const auto& p : s.rsi_series) rsi_points.push_back({{"date", p.date}, {"rsi", p.value}});
  for (const auto& p : s.macd_series) {
    macd_points.push_back(
        {{"date", p.date}, {"macd", p.macd}, {"signal", p.signal}, {"histogram", p.histogram}});
  }
  for (const auto& p : s.price_series) prices.push_back({{"date", p.date}, {"close", p.value}});
  // ordered_json keeps insertion order, so the order of this list is the field order of the
  // answer.
  return {{"current_price", s.current_price},
          {"change_pct", s.change_pct},
          {"trend", s.trend},
          {"sma_20", opt(s.sma_20)},
          {"sma_50", opt(s.sma_50)},
          {"sma_200", opt(s.sma_200)},
          {"sma_20_pct", opt(s.sma_20_pct)},
          {"sma_50_pct", opt(s.sma_50_pct)},
          {"sma_200_pct", opt(s.sma_200_pct)},
          {"ema_12", opt(s.ema_12)},
          {"ema_26", opt(s.ema_26)},
          {"rsi", opt(s.rsi)},
          {"rsi_signal", s.rsi_signal},
          {"rsi_series", rsi_points},
          {"macd", opt(s.macd)},
          {"macd_signal_line", opt(s.macd_signal_line)},
          {"macd_histogram", opt(s.macd_histogram)},
          {"macd_signal", s.macd_signal},
          {"macd_series", macd_points},
          {"atr", opt(s.atr)},
          {"bb_upper", opt(s.bb_upper)},
          {"bb_middle", opt(s.bb_middle)},
          {"bb_lower", opt(s.bb_lower)},
          {"week52_high", opt(s.week52_high)},
          {"week52_low", opt(s.week52_low)},
          {"pct_from_52w_high", opt(s.pct_from_52w_high)},
          {"pct_from_52w_low", opt(s.pct_from_52w_low)},
          {"volume_ratio", opt(s.volume_ratio)},
          {"resistance", s.resistance},
          {"support", s.support},
          {"price_series", prices},
          {"bars_analyzed", s.bars_analyzed}};
}

ordered_json technicals_json(const std::vector<fmp::PriceBar>& history, std::size_t chart_bars) {
  auto summary = compute_technicals(history, chart_bars);
  // The nested braces hold one string-keyed pair, which nlohmann::json builds as an object.
  if (!summary) return {{"error", INSUFFICIENT_HISTORY}};
  return to_json(*summary);
}

}  // namespace tamsel::technicals
