// The record the importers hand from reading an export to writing it, and how two records
// are told to be the same fill.
//
// Takes: the facts of one fill as an export gives them. Returns: the row as `trades` stores
// it, the forms earlier importer versions may have stored it in, and its key. Guarantees: a
// key is made of the fill's own facts only (account aside: keys are compared within one
// account): symbol, action, quantity, the time in its UTC form, and the value (fill price x
// quantity x contract size), commission and fees in whole cents; never the net total, which
// export forms write differently. Nothing here touches a database.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tamsel::csv_import {

// The facts of a fill as an earlier version of an importer stored them, where they differ
// from what it stores now.
struct EarlierForm {
  std::string action;
  double quantity = 0;
  double fill_price = 0;
  double commission = 0;
  double fees = 0;
  std::string executed_at;  // empty: the row's own time

  bool operator==(const EarlierForm&) const = default;
};

// One row as the importers store it in `trades`.
struct ImportedTrade {
  std::string account;
  std::optional<std::string> order_id;
  std::string symbol;
  std::string underlying_symbol;
  std::string instrument_type;
  std::optional<std::string> option_type;
  std::optional<double> strike;
  std::optional<std::string> expiration_date;
  std::string action;
  double quantity = 0;  // as written: fractional shares are kept
  double fill_price = 0;
  double total_value = 0;
  double commission = 0;
  double fees = 0;
  std::string executed_at;
  std::optional<std::string> notes;
  // Not stored. The forms in which earlier versions of the importer may have stored this
  // fill (a conversion pair under its sub type, an older export's removal without action, the
  // rounded price, a truncated quantity): the first stored row of any of them is mended into
  // this row instead of adding the fill again.
  std::vector<EarlierForm> earlier;
  // Not stored. Where the mended row was one of two rows earlier versions stored for this
  // fill (the cash-only half of a cash-settled event): the first stored row of any of these
  // forms is removed with the mend.
  std::vector<EarlierForm> earlier_extra;
};

// A fill's key as views, so that looking a row up allocates nothing. The money is in whole
// cents and the net total is left out, since exports of one account write it in different
// forms (a Total column a cent away from Value + Commissions + Fees, or that sum with float
// noise in it).
struct FillKey {
  std::string_view symbol;
  std::string_view action;
  double quantity = 0;  // as stored: whole or fractional
  long long value = 0;  // cents: fill price x quantity x contract size
  long long commission = 0;
  long long fees = 0;
  std::string_view time;  // composite_time form

  bool operator==(const FillKey&) const = default;
};

// The key of a fill from the columns stored for it (`time` in composite_time form). A
// transfer's fill price is set by hand after the import, so it is not one of its facts.
FillKey fill_key(std::string_view symbol, std::string_view action, double quantity,
                 double fill_price, std::string_view instrument_type, double commission,
                 double fees, std::string_view time);

// The key of `row`; `buffer` holds its time text when that had to be converted, and must
// outlive the key.
FillKey key_of(const ImportedTrade& row, std::string& buffer);

// The key of `row`'s fill as `form` has it (the form's time where it has one), the same key as
// of a copy of `row` that takes the form's facts; `buffer` as above.
FillKey key_of(const ImportedTrade& row, const EarlierForm& form, std::string& buffer);

// The time text as the composite key compares it: to_utc_iso of it (so "...Z",
// "...+00:00" and "...-05:00" forms of one instant, with or without fractions, agree).
std::string composite_time(const std::string& executed_at);

// composite_time without a copy when the text is in that form already; `buffer` holds the
// converted text otherwise.
std::string_view composite_time_view(const std::string& executed_at, std::string& buffer);

// "YYYY-MM-DDTHH:MM:SS+00:00", the form to_utc_iso writes.
bool is_canonical_time(std::string_view s);

// to_utc_iso for the one form every TastyTrade export row has, "YYYY-MM-DDTHH:MM:SS" with
// "Z", "+HH:MM" or "+HHMM" (either sign), without its stream formatting (a tenth of an
// import's time) or a format string (another tenth). The text is written over `out`; false
// for any other text, which then goes through to_utc_iso itself.
bool export_time_utc(std::string_view s, std::string& out);

}  // namespace tamsel::csv_import
