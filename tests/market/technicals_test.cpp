/*
 * Checks the technical indicators at two levels: the single functions, which return a series or a
 * value at full precision, and compute_technicals, which gathers them into a rounded summary that
 * technicals_json writes out. Small builders make the price bars, either from straight lines, a
 * fixed wave or a quiet drift into which a test sets its own peaks. Much of the checking concerns
 * where a series begins, because an average, RSI or MACD has no value until enough bars have
 * passed, and that absence must reach the labels and the JSON. The tests share only constant data,
 * so they can run in any order.
 */
#include "common/json_instances.h"
#include "sidecar/Team/technicals.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace tamsel;
using fmp::PriceBar;
using ::testing::ElementsAre;

namespace {

// Bar labels instead of real dates, so that an expected date names the index of its bar: D33 is
// bar 33.
std::string day(std::size_t i) { return "D" + std::to_string(i); }

// Bars from closes: high = close + up, low = close − down, volume 1000 unless given.
std::vector<PriceBar> bars_of(const std::vector<double>& closes, double up = 1, double down = 1) {
  std::vector<PriceBar> out;
  for (std::size_t i = 0; i < closes.size(); ++i) {
    // The close also serves as the open.
    out.push_back({day(i), closes[i], closes[i] + up, closes[i] - down, closes[i], 1000});
  }
  return out;
}

std::vector<double> line(std::size_t n, double start, double step) {
  std::vector<double> out;
  // Each value is worked out from its index, so rounding errors do not add up along the series.
  // For example, line(14, 50, 1) runs from 50 to 63.
  for (std::size_t i = 0; i < n; ++i) out.push_back(start + step * static_cast<double>(i));
  return out;
}

// A 60-bar wave (100 + 10 sin(i/5) + 0.3 i, in cents) with highs and lows off the close by
// a repeating pattern; the expected values below were computed independently from the
// textbook definitions.
const std::vector<double> kWave = {
    100.0,  102.29, 104.49, 106.55, 108.37, 109.91, 111.12, 111.95, 112.4,  112.44,
    112.09, 111.38, 110.35, 109.06, 107.55, 105.91, 104.22, 102.54, 100.97, 99.58,
    98.43,  97.58,  97.08,  96.96,  97.24,  97.91,  98.97,  100.37, 102.09, 104.05,
    106.21, 108.47, 110.77, 113.02, 115.14, 117.07, 118.74, 120.09, 121.08, 121.69,
    121.89, 121.71, 121.15, 120.24, 119.05, 117.62, 116.03, 114.35, 112.66, 111.04,
    109.56, 108.3,  107.32, 106.67, 106.39, 106.5,  107.01, 107.91, 109.17, 110.76};

std::vector<PriceBar> wave_bars() {
  std::vector<PriceBar> out;
  for (std::size_t i = 0; i < kWave.size(); ++i) {
    const double c = kWave[i];
    // The high lies 1, 1.5 or 2 above the close and the low 1 or 1.5 below it. Bar 59 gets a high
    // of 112.76, a low of 109.26 and a volume of 1000 + 2183 % 500 = 1183.
    out.push_back({day(i), c, c + 1 + static_cast<double>(i % 3) * 0.5,
                   c - 1 - static_cast<double>(i % 2) * 0.5, c,
                   1000.0 + static_cast<double>((i * 37) % 500)});
  }
  return out;
}

// Highs drifting down and lows drifting up, so that no bar is a swing point until a test
// puts a peak or a dip in.
std::vector<PriceBar> drifting_bars(std::size_t n) {
  std::vector<PriceBar> out;
  for (std::size_t i = 0; i < n; ++i) {
    // Each high is a little below the one before and each low a little above, so an ordinary bar
    // is beaten by its predecessor. Even at bar 119 the drift is only 1.19, which keeps the close
    // of 95 between low and high.
    const double drift = 0.01 * static_cast<double>(i);
    out.push_back({day(i), 95, 100 - drift, 90 + drift, 95, 1000});
  }
  return out;
}

}  // namespace

// The tolerances are tight because these functions do not round; the two-decimal figures appear
// only in the summary.
TEST(Technicals, IndicatorsOfAFixedSeriesMatchAnIndependentComputation) {
  const auto bars = wave_bars();
  const auto& c = kWave;
  EXPECT_NEAR(*technicals::sma(c, 20).back(), 112.7665, 1e-9);
  EXPECT_NEAR(*technicals::sma(c, 50).back(), 109.2388, 1e-9);
  EXPECT_NEAR(*technicals::ema(c, 12).back(), 109.6307939985, 1e-8);
  EXPECT_NEAR(*technicals::ema(c, 26).back(), 110.7804280911, 1e-8);
  auto m = technicals::macd(c);
  EXPECT_NEAR(*m.line.back(), -1.1496340926, 1e-8);
  EXPECT_NEAR(*m.signal.back(), -0.6310843564, 1e-8);
  EXPECT_NEAR(*m.histogram.back(), -0.5185497362, 1e-8);
  EXPECT_NEAR(*technicals::atr(bars), 2.9437509961, 1e-8);
  auto bands = technicals::bollinger(c);
  ASSERT_TRUE(bands);
  // The bands lie symmetrically about the 20-bar average: 112.7665 plus and minus 11.1286.
  EXPECT_NEAR(bands->upper, 123.8950673382, 1e-8);
  EXPECT_NEAR(bands->lower, 101.6379326618, 1e-8);
  EXPECT_NEAR(*technicals::rsi(c).back(), 51.3426474412, 1e-8);
  // Where each series starts.
  EXPECT_FALSE(technicals::sma(c, 20)[18]);
  EXPECT_TRUE(technicals::sma(c, 20)[19]);
  // The slow average needs 26 closes, so the line starts at bar 25. The signal averages nine line
  // values, bars 25 to 33, and so starts at bar 33.
  EXPECT_FALSE(m.line[24]);
  EXPECT_TRUE(m.line[25]);
  EXPECT_FALSE(m.signal[32]);
  EXPECT_TRUE(m.signal[33]);
}

// The first 14 changes hold gains of 3.34 and losses of 1.40, so the first reading is 100 - 100 /
// (1 + 3.34 / 1.40) = 70.46. After that each average is 13 parts old and one part new: the fall of
// 0.28 makes the average loss (13 * 0.1 + 0.28) / 14 = 0.1129 and brings the reading to 66.25.
TEST(Technicals, WilderRsiOfTheTextbookSeries) {
  const std::vector<double> closes = {44.34, 44.09, 44.15, 43.61, 44.33, 44.83, 45.10,
                                      45.42, 45.84, 46.08, 45.89, 46.03, 45.61, 46.28,
                                      46.28, 46.00, 46.03, 46.41, 46.22, 45.64};
  const double expected[] = {70.46413502, 66.24961855, 66.48094183,
                             69.34685316, 66.29471266, 57.91502067};
  auto values = technicals::rsi(closes);
  // Bar 13 has only 13 changes behind it; the six readings belong to bars 14 to 19.
  EXPECT_FALSE(values[13]);
  for (std::size_t i = 0; i < 6; ++i) EXPECT_NEAR(*values[14 + i], expected[i], 1e-6) << i;
}

// Pins the rounding of each field: prices to two decimals, MACD values to four, RSI and the
// distances from averages and extremes to one.
TEST(Technicals, SummaryOfTheFixedSeries) {
  auto s = technicals::compute_technicals(wave_bars());
  ASSERT_TRUE(s);
  EXPECT_EQ(s->current_price, 110.76);
  // From 109.17 to 110.76 is a rise of 1.59, or 1.456 percent.
  EXPECT_EQ(s->change_pct, 1.46);
  EXPECT_EQ(s->sma_20, 112.77);
  EXPECT_EQ(s->sma_20_pct, -1.8);
  EXPECT_EQ(s->sma_50, 109.24);
  EXPECT_EQ(s->sma_50_pct, 1.4);
  // Sixty bars cannot fill a 200-day average, so both the value and its distance stay empty.
  EXPECT_FALSE(s->sma_200);
  EXPECT_FALSE(s->sma_200_pct);
  EXPECT_EQ(s->trend, "Mixed");  // below the 20-day, which is above the 50-day
  EXPECT_EQ(s->ema_12, 109.63);
  EXPECT_EQ(s->ema_26, 110.78);
  EXPECT_EQ(s->rsi, 51.3);
  EXPECT_EQ(s->rsi_signal, "Neutral");
  EXPECT_EQ(s->macd, -1.1496);
  EXPECT_EQ(s->macd_signal_line, -0.6311);
  EXPECT_EQ(s->macd_histogram, -0.5185);
  // The line at -1.1496 is below its signal at -0.6311, which makes the histogram negative.
  EXPECT_EQ(s->macd_signal, "Bearish crossover (weakening)");
  EXPECT_EQ(s->atr, 2.94);
  EXPECT_EQ(s->bb_upper, 123.9);
  EXPECT_EQ(s->bb_middle, 112.77);
  EXPECT_EQ(s->bb_lower, 101.64);
  // The extremes come from highs and lows, not closes: bar 41 reaches 121.71 + 2 and bar 23 falls
  // to 96.96 - 1.5.
  EXPECT_EQ(s->week52_high, 123.71);
  EXPECT_EQ(s->week52_low, 95.46);
  EXPECT_EQ(s->pct_from_52w_high, -10.5);
  EXPECT_EQ(s->pct_from_52w_low, 16.0);
  // The last volume, 1183, over the mean of the last 20 bars, 1231.5, its own included.
  EXPECT_EQ(s->volume_ratio, 0.96);
  EXPECT_EQ(s->rsi_series.size(), 46u);   // bars 14 .. 59
  EXPECT_EQ(s->macd_series.size(), 27u);  // bars 33 .. 59
  EXPECT_EQ(s->macd_series.front().date, "D33");
  EXPECT_EQ(s->price_series.size(), 60u);
  EXPECT_EQ(s->bars_analyzed, 60u);
}

TEST(Technicals, TooFewBarsAndShortHistories) {
  // Fourteen bars give only 13 changes, one short of a first RSI, so there is no summary at all
  // and the JSON form answers with an error object.
  EXPECT_FALSE(technicals::compute_technicals(bars_of(line(14, 50, 1))));
  EXPECT_EQ(technicals::technicals_json(bars_of(line(14, 50, 1))),
            nlohmann::ordered_json({{"error", "Insufficient price history for technical analysis"}}));

  auto fifteen = technicals::compute_technicals(bars_of({10, 11, 10.5, 11.5, 11, 12, 11.5, 12.5,
                                                         12, 13, 12.5, 13.5, 13, 14, 13.5}));
  ASSERT_TRUE(fifteen);
  EXPECT_TRUE(fifteen->rsi);  // from exactly 14 changes
  EXPECT_EQ(fifteen->rsi_series.size(), 1u);
  EXPECT_FALSE(fifteen->sma_20);
  EXPECT_FALSE(fifteen->bb_middle);
  EXPECT_EQ(fifteen->trend, "Insufficient data");

  // Thirty bars fall between two thresholds: the MACD line exists, but its signal would need bar
  // 33. The label and the chart series need the signal, so they stay empty although macd has a
  // value.
  auto thirty = technicals::compute_technicals(bars_of(line(30, 50, 0.5)));
  ASSERT_TRUE(thirty);
  EXPECT_TRUE(thirty->sma_20);
  EXPECT_FALSE(thirty->sma_50);
  EXPECT_FALSE(thirty->sma_200);
  EXPECT_TRUE(thirty->macd);  // the line exists from bar 25
  EXPECT_FALSE(thirty->macd_signal_line);
  EXPECT_FALSE(thirty->macd_histogram);
  EXPECT_EQ(thirty->macd_signal, "N/A");
  EXPECT_TRUE(thirty->macd_series.empty());
  EXPECT_EQ(thirty->trend, "Insufficient data");
}

TEST(Technicals, SteadyRisesAndFallsReachTheRsiExtremes) {
  // With 200 bars the longest average just exists. The last close is 209 and the averages are
  // 199.5, 184.5 and 109.5, in the order a strong uptrend asks for.
  auto rising = technicals::compute_technicals(bars_of(line(200, 10, 1)));
  ASSERT_TRUE(rising);
  EXPECT_EQ(rising->rsi, 100.0);
  EXPECT_EQ(rising->rsi_signal, "Overbought");
  EXPECT_EQ(rising->trend, "Strong uptrend");

  auto falling = technicals::compute_technicals(bars_of(line(200, 300, -1)));
  ASSERT_TRUE(falling);
  EXPECT_EQ(falling->rsi, 0.0);  // a real reading, not a missing one
  EXPECT_EQ(falling->rsi_signal, "Oversold");
  EXPECT_EQ(falling->trend, "Downtrend");
  // A zero RSI must come out as a number; a check for truth instead of presence would turn it into
  // null.
  EXPECT_EQ(technicals::to_json(*falling)["rsi"], 0.0);
}

TEST(Technicals, TheLastBarsJumpEntersTheLastRsi) {
  auto closes = kWave;
  auto before = *technicals::rsi(closes).back();
  // Lifts the last close from 110.76 to about 121.84. A loop that stopped one bar early would give
  // the same RSI before and after.
  closes.back() *= 1.10;
  auto after = *technicals::rsi(closes).back();
  EXPECT_GT(after, before + 10);
}

// Only some zeros count as missing: the ATR and the volume ratio, whose average volume is zero,
// are empty, while an unchanged price is a real change of 0.
TEST(Technicals, FlatSeriesGivesZerosAsNull) {
  std::vector<PriceBar> flat;
  for (std::size_t i = 0; i < 20; ++i) flat.push_back({day(i), 50, 50, 50, 50, 0});
  auto s = technicals::compute_technicals(flat);
  ASSERT_TRUE(s);
  EXPECT_FALSE(s->atr);           // a true range of 0 throughout
  EXPECT_FALSE(s->volume_ratio);  // no volume
  EXPECT_EQ(s->rsi, 100.0);       // no losses
  EXPECT_EQ(s->change_pct, 0.0);
}

// The peaks at 110 and 110.55 merge and the later one stays. The dips at 80 and 85 are about 6
// percent apart, so both remain, listed from the highest down although 80 came first.
TEST(Technicals, SwingHighsCloseTogetherGiveOneLevelTheMoreRecent) {
  auto bars = drifting_bars(40);
  bars[10].high = 110;
  bars[25].high = 110.55;  // 0.5 percent above the earlier peak
  bars[15].low = 80;
  bars[30].low = 85;
  auto levels = technicals::swing_levels(bars);
  EXPECT_THAT(levels.resistance, ElementsAre(110.55));
  EXPECT_THAT(levels.support, ElementsAre(85, 80));
}

// Of 120 bars the search covers 30 to 119. Four peaks qualify there, and age decides which one
// goes: 120 at bar 40 is the oldest. The rest are then sorted by price, which puts 130 from bar 55
// ahead of 125 from bar 70.
TEST(Technicals, SwingLevelsKeepTheThreeMostRecentDistinctOnesHighestFirst) {
  auto bars = drifting_bars(120);
  bars[10].high = 150;  // older than the last 90 bars: not looked at
  const std::pair<std::size_t, double> peaks[] = {{40, 120}, {55, 130}, {70, 125}, {85, 140}};
  for (const auto& [at, high] : peaks) bars[at].high = high;
  bars[116].high = 160;  // too near the end to have five bars after it
  auto levels = technicals::swing_levels(bars);
  EXPECT_THAT(levels.resistance, ElementsAre(140, 130, 125));
}

// The limit cuts the finished series, not the input. RSI still has a value at D30, whereas a
// calculation on the last 30 bars alone would start at D44.
TEST(Technicals, ChartBarsBoundsTheThreeSeries) {
  auto s = technicals::compute_technicals(wave_bars(), 30);
  ASSERT_TRUE(s);
  EXPECT_EQ(s->price_series.size(), 30u);
  EXPECT_EQ(s->rsi_series.size(), 30u);
  EXPECT_EQ(s->macd_series.size(), 27u);  // fewer exist
  EXPECT_EQ(s->price_series.back().date, "D59");
  EXPECT_EQ(s->rsi_series.front().date, "D30");
  auto short_chart = technicals::compute_technicals(wave_bars(), 10);
  EXPECT_EQ(short_chart->macd_series.size(), 10u);
  EXPECT_EQ(short_chart->macd_series.front().date, "D50");
}

TEST(Technicals, LabelsAtTheirBoundaries) {
  // The limits 70, 55, 45 and 30 each belong to the more extreme label. A reading of 0 is Oversold
  // and must not be confused with a missing one.
  const std::pair<std::optional<double>, const char*> rsi_cases[] = {
      {70.0, "Overbought"}, {69.9, "Bullish"}, {55.0, "Bullish"}, {54.9, "Neutral"},
      {45.1, "Neutral"},    {45.0, "Bearish"}, {30.1, "Bearish"}, {30.0, "Oversold"},
      {0.0, "Oversold"},    {std::nullopt, "N/A"},
  };
  for (const auto& [value, label] : rsi_cases) EXPECT_EQ(technicals::rsi_label(value), label);

  // The averages are optional so that a row can stand for a history too short for them.
  struct Trend {
    double close;
    std::optional<double> s20, s50, s200;
    const char* label;
  };
  // The first two rows differ only in the close: 110 is above the 20-day average of 105, while 104
  // is below it but still above the other two. Without a 200-day average the best label is a plain
  // uptrend, and without a 50-day average there is no trend.
  const Trend trends[] = {
      {110, 105, 100, 95, "Strong uptrend"}, {104, 105, 100, 95, "Uptrend"},
      {90, 95, 100, 105, "Downtrend"},       {99, 98, 100, 95, "Below 50-day MA"},
      {101, 102, 100, 105, "Mixed"},         {110, 105, 100, std::nullopt, "Uptrend"},
      {90, 95, 100, std::nullopt, "Downtrend"}, {99, 101, 100, std::nullopt, "Mixed"},
      {99, 101, std::nullopt, std::nullopt, "Insufficient data"},
  };
  for (const auto& t : trends) {
    EXPECT_EQ(technicals::trend_label(t.close, t.s20, t.s50, t.s200), t.label) << t.label;
  }

  EXPECT_EQ(technicals::macd_label(1.0, 0.5, 0.5), "Bullish crossover (strengthening)");
  EXPECT_EQ(technicals::macd_label(0.5, 1.0, -0.5), "Bearish crossover (weakening)");
  // A line level with its signal counts as bearish, so the bullish label needs a line strictly
  // above.
  EXPECT_EQ(technicals::macd_label(0.5, 0.5, 0.0), "Bearish crossover (weakening)");
  EXPECT_EQ(technicals::macd_label(0.5, std::nullopt, std::nullopt), "N/A");
}

// Field order can be checked because ordered_json keeps the order of insertion, where the plain
// json type would sort the keys.
TEST(Technicals, AnswerKeepsTheFieldOrderAndWritesMissingValuesAsNull) {
  auto j = technicals::technicals_json(bars_of(line(30, 50, 0.5)), 2);
  std::vector<std::string> keys;
  for (const auto& [k, v] : j.items()) keys.push_back(k);
  EXPECT_THAT(keys,
              ElementsAre("current_price", "change_pct", "trend", "sma_20", "sma_50", "sma_200",
                          "sma_20_pct", "sma_50_pct", "sma_200_pct", "ema_12", "ema_26", "rsi",
                          "rsi_signal", "rsi_series", "macd", "macd_signal_line",
                          "macd_histogram", "macd_signal", "macd_series", "atr", "bb_upper",
                          "bb_middle", "bb_lower", "week52_high", "week52_low",
                          "pct_from_52w_high", "pct_from_52w_low", "volume_ratio", "resistance",
                          "support", "price_series", "bars_analyzed"));
  EXPECT_TRUE(j["sma_50"].is_null());
  // The limit of 2 leaves bars 28 and 29, which close at 50 + 28 * 0.5 = 64 and 64.5.
  EXPECT_EQ(j["price_series"], nlohmann::ordered_json::parse(
                                   R"([{"date":"D28","close":64.0},{"date":"D29","close":64.5}])"));
  EXPECT_EQ(j["rsi_series"][0].begin().key(), "date");
}
