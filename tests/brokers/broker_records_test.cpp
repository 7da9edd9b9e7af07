/*
 * Checks the helpers in broker_client that read plain values out of a broker's JSON records, where
 * numbers may arrive as text and fields may be null, empty or missing. Each test runs a table of
 * small records through one or more helpers and prints the record when a case fails. The helpers
 * keep no state between calls in these tests and answer bad input with a fallback, such as zero,
 * empty text or no value, not with an exception.
 */
#include "common/json_instances.h"
#include "sidecar/Team/broker_client.h"

#include <gtest/gtest.h>

using namespace tamsel;
namespace bc = broker_client;
using nlohmann::json;

// The two readers differ just in how they report a failure: optional_number gives no value, number
// gives 0.0. Use the first where a missing figure must not pass for a zero.
TEST(BrokerRecords, NumbersComeAsNumbersOrNumericText) {
  json r = json::parse(R"({
    "int": 3, "float": 1.25, "text": "12.50", "padded": " 7 ", "plus": "+2", "exp": "1e2",
    "negative": "-0.5", "empty": "", "null": null, "word": "abc", "partial": "12abc",
    "nan": "nan", "inf": "inf", "hex": "0x10", "bool": true, "list": [1]
  })");
  struct Case {
    const char* key;
    std::optional<double> value;
  };
  // Text counts when all of it is a finite decimal number, with outer blanks, a plus sign or an
  // exponent allowed. "12abc" is therefore not read as 12, and the boolean true is not read as 1.
  const Case cases[] = {
      {"int", 3.0},         {"float", 1.25},        {"text", 12.5},      {"padded", 7.0},
      {"plus", 2.0},        {"exp", 100.0},         {"negative", -0.5},  {"empty", std::nullopt},
      {"null", std::nullopt}, {"missing", std::nullopt}, {"word", std::nullopt},
      {"partial", std::nullopt}, {"nan", std::nullopt}, {"inf", std::nullopt},
      {"hex", std::nullopt}, {"bool", std::nullopt}, {"list", std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(bc::optional_number(r, c.key), c.value) << c.key;
    EXPECT_EQ(bc::number(r, c.key), c.value.value_or(0.0)) << c.key;
  }
  EXPECT_EQ(bc::number(json::array(), "int"), 0.0);  // not an object
}

// Ids may be sent as numbers. A large one has to keep all its digits, with no exponent or
// rounding, because it is compared as text. Null, booleans and missing keys give empty text.
TEST(BrokerRecords, TextOfIdsAndStrings) {
  json r = json::parse(R"({"id": 123456789012, "sid": "abc", "f": 2.5, "n": null, "b": false})");
  EXPECT_EQ(bc::text(r, "id"), "123456789012");
  EXPECT_EQ(bc::text(r, "sid"), "abc");
  EXPECT_EQ(bc::text(r, "f"), "2.5");
  EXPECT_EQ(bc::text(r, "n"), "");
  EXPECT_EQ(bc::text(r, "b"), "");
  EXPECT_EQ(bc::text(r, "missing"), "");
}

TEST(BrokerRecords, SignedAmountsFollowTheirEffect) {
  struct Case {
    const char* record;
    double expected;
  };
  // The sign comes from the effect and the number gives the size, so -12.5 marked "Credit" is
  // +12.5. An effect that is missing, "None" or spelled in another case gives 0, not the unsigned
  // amount.
  const Case cases[] = {
      {R"({"net-value": 12.5, "net-value-effect": "Debit"})", -12.5},
      {R"({"net-value": "12.5", "net-value-effect": "Credit"})", 12.5},
      {R"({"net-value": 12.5, "net-value-effect": "None"})", 0.0},
      {R"({"net-value": 12.5})", 0.0},
      {R"({"net-value": 12.5, "net-value-effect": null})", 0.0},
      {R"({"net-value": 12.5, "net-value-effect": "debit"})", 0.0},  // unknown effect text
      {R"({"net-value": -12.5, "net-value-effect": "Credit"})", 12.5},  // the effect decides
      {R"({"net-value": "", "net-value-effect": "Debit"})", 0.0},
      {R"({"net-value-effect": "Debit"})", 0.0},
  };
  for (const auto& c : cases) {
    EXPECT_DOUBLE_EQ(bc::signed_amount(json::parse(c.record), "net-value"), c.expected)
        << c.record;
  }
  json fees = json::parse(R"({"commission": "1.00", "commission-effect": "Debit",
                              "clearing-fees": 0.1, "clearing-fees-effect": "Debit"})");
  // Text "1.00" and number 0.1 are both debits, so they add up to -1.1. The comparison allows for
  // rounding, as 0.1 is not exact in binary.
  EXPECT_DOUBLE_EQ(bc::signed_amount(fees, "commission") + bc::signed_amount(fees, "clearing-fees"),
                   -1.1);
}

TEST(BrokerRecords, AccountNumberAndAuthority) {
  struct Case {
    const char* record;
    const char* number;
    const char* authority;
    const char* type_name;
  };
  // The number inside "account" comes before the one beside it, and empty text counts as missing:
  // the fourth record falls through to "accountNumber" and gives "C1". A missing or empty
  // authority becomes "owner". An "account" that is not an object is passed over.
  const Case cases[] = {
      {R"({"account": {"account-number": "N1", "account-type-name": "Roth IRA"},
           "account-number": "T1", "authority-level": "trading-authority"})",
       "N1", "trading-authority", "Roth IRA"},
      {R"({"account-number": "T1"})", "T1", "owner", ""},
      {R"({"account": {"nickname": "x"}, "account-number": "T1"})", "T1", "owner", ""},
      {R"({"account": {"account-number": ""}, "accountNumber": "C1", "authority-level": ""})",
       "C1", "owner", ""},
      {R"({"account-number": 5551234})", "5551234", "owner", ""},
      {R"({"account": "flat"})", "", "owner", ""},
  };
  for (const auto& c : cases) {
    json r = json::parse(c.record);
    EXPECT_EQ(bc::account_number(r), c.number) << c.record;
    EXPECT_EQ(bc::authority_level(r), c.authority) << c.record;
    EXPECT_EQ(bc::account_type_name(r), c.type_name) << c.record;
  }
}

TEST(BrokerRecords, Positions) {
  struct Case {
    const char* record;
    double quantity;
    bool counts;
    bool option;
    bool short_side;
    const char* underlying;
    double mark;
  };
  // The quantity loses its sign, and the sign does not set the side: -100 without a direction is
  // not short. The price is taken from "mark", then "mark-price", then "close-price", so the first
  // record gives 1.1 and not 1.25. A missing or empty underlying falls back to the symbol itself.
  const Case cases[] = {
      {R"({"symbol": "AAPL  250321P00150000", "quantity": "2", "instrument-type": "Equity Option",
           "quantity-direction": "Short", "underlying-symbol": "AAPL", "mark": "1.10",
           "mark-price": 1.25})",
       2, true, true, true, "AAPL", 1.1},
      {R"({"symbol": "AAPL", "quantity": -100, "instrument-type": "Equity",
           "mark-price": 1.25})",
       100, true, false, false, "AAPL", 1.25},
      {R"({"symbol": "SPY", "quantity": "0.0", "instrument-type": "Equity", "mark": 0,
           "mark-price": "0", "close-price": 0})",
       0, false, false, false, "SPY", 0},
      {R"({"symbol": "QQQ", "quantity": 0, "close-price": "3.5", "underlying-symbol": ""})",
       0, false, false, false, "QQQ", 3.5},
      {R"({"symbol": "/ESH5", "instrument-type": "Future Option", "quantity-direction": "Long"})",
       0, false, true, false, "/ESH5", 0},
  };
  for (const auto& c : cases) {
    json r = json::parse(c.record);
    EXPECT_EQ(bc::quantity(r), c.quantity) << c.record;
    EXPECT_EQ(bc::has_quantity(r), c.counts) << c.record;
    EXPECT_EQ(bc::is_option(r), c.option) << c.record;
    EXPECT_EQ(bc::is_short(r), c.short_side) << c.record;
    EXPECT_EQ(bc::underlying_symbol(r), c.underlying) << c.record;
    EXPECT_DOUBLE_EQ(bc::mark_price(r), c.mark) << c.record;
  }
  // A null or absent greek gives no value, while a price of 0 is kept as a real zero.
  json greeks = json::parse(R"({"delta": null, "theta": "-0.05", "underlying-price": 0})");
  EXPECT_EQ(bc::optional_number(greeks, "delta"), std::nullopt);
  EXPECT_EQ(bc::optional_number(greeks, "theta"), -0.05);
  EXPECT_EQ(bc::optional_number(greeks, "vega"), std::nullopt);
  EXPECT_EQ(bc::optional_number(greeks, "underlying-price"), 0.0);
}

TEST(BrokerRecords, Transactions) {
  struct Case {
    const char* record;
    double multiplier;
    const char* date;
  };
  // A multiplier in the record wins unless it is null, zero or missing; then options get 100 and
  // other records 1. The date is the first ten characters of the field, which cuts off a time of
  // day and leaves shorter text such as "2025-03" whole.
  const Case cases[] = {
      {R"({"instrument-type": "Equity Option", "transaction-date": "2025-03-07T00:00:00Z"})",
       100, "2025-03-07"},
      {R"({"instrument-type": "Equity Option", "multiplier": "10",
           "transaction-date": "2025-03-07"})",
       10, "2025-03-07"},
      {R"({"instrument-type": "Equity", "multiplier": null})", 1, ""},
      {R"({"instrument-type": "Equity Option", "multiplier": 0})", 100, ""},
      {R"({"transaction-date": "2025-03"})", 1, "2025-03"},
  };
  for (const auto& c : cases) {
    json r = json::parse(c.record);
    EXPECT_EQ(bc::multiplier(r), c.multiplier) << c.record;
    EXPECT_EQ(bc::transaction_date(r), c.date) << c.record;
  }
}

TEST(BrokerRecords, FuturesAndCryptocurrencyAreNotTracked) {
  struct Case {
    const char* record;
    bool untracked;
  };
  // The instrument type decides where there is one. Without it, a symbol starting with "/" or "./"
  // marks a future or an option on one. "FUTU" guards against matching on the letters of a share
  // symbol, and an empty record counts as tracked.
  const Case cases[] = {
      {R"({"symbol": "/CLJ4", "instrument-type": "Future"})", true},
      {R"({"symbol": "./MESU4 MESU4 240920P4900", "instrument-type": "Future Option"})", true},
      {R"({"symbol": "BTC/USD", "instrument-type": "Cryptocurrency"})", true},
      {R"({"symbol": "/ESH5"})", true},
      {R"({"symbol": "./ESH5 EW4H5 250321C5800"})", true},
      {R"({"symbol": "AAPL", "instrument-type": "Equity"})", false},
      {R"({"symbol": "SPXW  250321P05700000", "instrument-type": "Equity Option"})", false},
      {R"({"symbol": "SPX", "instrument-type": "Index"})", false},
      {R"({"symbol": "FUTU", "instrument-type": "Equity"})", false},
      {R"({})", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(bc::is_untracked(json::parse(c.record)), c.untracked) << c.record;
  }
}
