#include "sidecar/Team/tastytrade_export.h"

#include "common/text.h"
#include "sidecar/Team/db.h"
#include "sidecar/Team/option_symbol.h"
#include "sidecar/Team/trade_actions.h"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <iterator>

namespace tamsel::csv_import {

ExportColumns export_columns(const csv::Table& t) {
  ExportColumns c{t.column("Type"),           t.column("Sub Type"),
            t.column("Action"),         t.column("Symbol"),
            t.column("Order #"),        t.column("Date"),
            t.column("Quantity"),       t.column("Total"),
            t.column("Commissions"),    t.column("Fees"),
            t.column("Instrument Type"), t.column("Underlying Symbol"),
            t.column("Expiration Date"), t.column("Strike Price"),
            t.column("Call or Put"),    t.column("Average Price"),
            t.column("Multiplier"),     t.column("Value"),
            t.column("Description")};
  std::vector<std::string> missing;
  for (auto [col, name] : {std::pair{c.type, "Type"}, std::pair{c.date, "Date"},
                           std::pair{c.symbol, "Symbol"}, std::pair{c.quantity, "Quantity"}}) {
    if (!col) missing.emplace_back(name);
  }
  if (!c.sub_type && !c.action) missing.emplace_back("Sub Type or Action");
  if (!c.total && !c.value) missing.emplace_back("Total or Value");
  if (!missing.empty()) {
    throw ImportError(fmt::format(
        "{}: not a TastyTrade transaction history export (missing columns: {})", t.name(),
        fmt::join(missing, ", ")));
  }
  return c;
}

namespace {

using Col = std::optional<std::size_t>;

// Instruments the desk does not track.
enum class Untracked { No, Futures, Crypto };

// What a stored row is of the fill it belongs to. A cash-settled event the export writes as
// two rows comes as a SettledRemoval (the contracts, value 0) and a SettlementCash (the
// cash, no contracts), folded into one row by the reader of the file.
enum class Shape { Whole, SettledRemoval, SettlementCash };
class RowReader {
 public:
  RowReader(const csv::Table& table, const ExportColumns& cols, const csv::Record& record)
      : t_(table), c_(cols), r_(record) {}

  std::string_view cell(const Col& col) const {
    return col ? text::trim(r_.fields[*col]) : std::string_view();
  }

  double number(const Col& col, const char* name) const {
    auto v = csv::number(cell(col));
    if (!v) fail(fmt::format("{} is not a number", name));
    return *v;
  }

  [[noreturn]] void fail(const std::string& what) const { throw ImportError(t_.where(r_, what)); }

  // What the desk does not track, by the row's instrument: its rows are counted, not read.
  Untracked untracked() const;

  // The row as stored, written over `out` so that its buffers serve every row of a file, and
  // its shape.
  Shape trade(const std::string& account, ImportedTrade& out) const;

  // The day of the row as the export writes it: the Date cell up to its time.
  std::string_view day() const {
    std::string_view raw = cell(c_.date);
    return raw.substr(0, raw.find('T'));
  }

 private:
  // The actions of the row: now, in the version before this one, and in the first one.
  struct Actions {
    std::string now, before, first;
    bool cash_settled = false;
  };
  Actions actions() const;
  void time(std::string& out) const;
  void option_fields(ImportedTrade& out) const;
  double gross_value(double commission, double fees) const;
  double price_column(double quantity, double multiplier, bool option) const;

  const csv::Table& t_;
  const ExportColumns& c_;
  const csv::Record& r_;
};

// The Action column writes actions as codes ("SELL_TO_OPEN"), the Sub Type column as words
// ("Sell to Open"); exports without a Sub Type column get the words, so the action codes
// come out the same ("STO"). Other text is kept.
std::string action_words(std::string_view action) {
  bool code = !action.empty() && std::all_of(action.begin(), action.end(), [](char c) {
    return (c >= 'A' && c <= 'Z') || c == '_';
  });
  if (!code) return std::string(action);
  std::string out;
  std::size_t start = 0;
  while (start <= action.size()) {
    std::size_t end = std::min(action.find('_', start), action.size());
    std::string word = text::lower(action.substr(start, end - start));
    if (!out.empty()) out += ' ';
    if (!word.empty() && (out.empty() || word != "to")) {
      word[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(word[0])));
    }
    out += word;
    start = end + 1;
  }
  return out;
}


// Date: an ISO date and time through to_utc_iso; M/D/YY as midnight with a "Z" ending.
void RowReader::time(std::string& out) const {
  std::string_view raw = cell(c_.date);
  if (raw.empty()) fail("Date is empty");
  if (export_time_utc(raw, out)) return;
  if (raw.find('T') != std::string::npos) {
    out = db::to_utc_iso(std::string(raw));
    if (!is_canonical_time(out)) fail("Date is not a readable date and time");
    return;
  }
  auto day = csv::us_date(raw, 2);
  if (!day) fail("Date is not a readable date");
  out = *day + "T00:00:00Z";
}

// Expiry, strike and type from their columns; what is missing from the OCC symbol.
void RowReader::option_fields(ImportedTrade& out) const {
  // An unreadable expiry counts as missing: the OCC symbol names the exact date.
  out.expiration_date = csv::us_date(cell(c_.expiration), 2);
  double strike = number(c_.strike, "Strike Price");
  out.strike = strike != 0 ? std::optional<double>(strike) : std::nullopt;
  std::string_view kind = cell(c_.call_put);
  out.option_type.reset();
  if (!kind.empty()) {
    out.option_type = std::string(1, static_cast<char>(std::toupper(
                                         static_cast<unsigned char>(kind.front()))));
  }
  if (out.expiration_date && out.strike && out.option_type) return;
  auto occ = ledger::parse_option_symbol(out.symbol);
  if (!occ) return;
  if (!out.expiration_date) out.expiration_date = occ->expiration_date;
  if (!out.strike) out.strike = occ->strike;
  if (!out.option_type) out.option_type = std::string(1, occ->option_type);
}

// The price column per unit (per contract unit for options: the average price includes the
// multiplier), the gross value spread over the quantity when the average price gives
// nothing. Earlier versions priced every fill so.
double RowReader::price_column(double quantity, double multiplier, bool option) const {
  double average = std::fabs(number(c_.average_price, "Average Price"));
  double price = option ? average / multiplier : average;
  if (price == 0 && quantity > 0 && multiplier > 0) {
    price = std::fabs(number(c_.value, "Value")) / (quantity * multiplier);
  }
  return price;
}

// The gross amount: Value, or where the form has no Value column, Total less its charges.
double RowReader::gross_value(double commission, double fees) const {
  if (c_.value) return number(c_.value, "Value");
  return number(c_.total, "Total") - commission - fees;
}

// Sub types under which the broker writes one instrument becoming another as a pair of rows,
// each of which carries its trade in the Action column: the old instrument closed, the new one
// opened.
constexpr std::string_view kConversions[] = {"Symbol Change", "Stock Merger", "Reverse Split",
                                             "Forward Split"};

// The event of an older export's removal row, which has no action: "Removal of 1.0 WKHS
// 12/23/21 Call 5.50 due to expiration." gives Expiration; "... due to cash settled
// assignment." gives Assignment unless `exact` (the rule of the version before, which read
// only "due to <event>").
std::string removal_event(std::string_view description, bool exact = false) {
  std::string lowered = text::lower(description);
  std::size_t due = lowered.find("due to ");
  for (std::string_view event : {"Expiration", "Assignment", "Exercise"}) {
    std::string word = text::lower(event);
    if (exact ? lowered.find("due to " + word) != std::string::npos
              : due != std::string::npos && lowered.find(word, due) != std::string::npos) {
      return std::string(event);
    }
  }
  return {};
}

// The Sub Type when there is one, else the Action. Receive Deliver rows differ: a conversion
// pair is stored as the trades its Action names, a removal without either (older exports) by
// the event its description names, and a cash-settled assignment or exercise as the
// Assignment or Exercise it is. `before` and `first` are what earlier versions stored for
// the row, so that a re-import finds and mends such rows.
RowReader::Actions RowReader::actions() const {
  std::string_view sub_type = cell(c_.sub_type);
  std::string_view action = cell(c_.action);
  Actions out;
  out.first =
      ledger::normalize_action(sub_type.empty() ? action_words(action) : std::string(sub_type));
  out.now = out.before = out.first;
  if (cell(c_.type) != "Receive Deliver") return out;
  bool conversion = std::find(std::begin(kConversions), std::end(kConversions), sub_type) !=
                    std::end(kConversions);
  if (conversion && !action.empty()) {
    out.now = out.before = ledger::normalize_action(action_words(action));
  } else if (sub_type.empty() && action.empty()) {
    std::string_view description = cell(c_.description);
    out.now = removal_event(description);
    out.before = removal_event(description, true);
    out.cash_settled = !out.now.empty() && out.now != "Expiration" &&
                       text::lower(description).find("cash settle") != std::string::npos;
  } else if (std::string event = ledger::option_event_code(sub_type); event != sub_type) {
    out.now = out.before = std::move(event);  // cash settled, stored as the broker sync stores it
    out.cash_settled = true;
  }
  return out;
}

Untracked RowReader::untracked() const {
  std::string_view instrument = cell(c_.instrument_type);
  if (instrument.find("Crypto") != std::string_view::npos) return Untracked::Crypto;
  std::string_view symbol = cell(c_.symbol);
  if (instrument.find("Future") != std::string_view::npos || symbol.starts_with('/') ||
      symbol.starts_with("./")) {
    return Untracked::Futures;
  }
  return Untracked::No;
}

// The form of `row` with another action, quantity and price (its charges kept).
EarlierForm form_of(const ImportedTrade& row, std::string action, double quantity, double price) {
  return {.action = std::move(action), .quantity = quantity, .fill_price = price,
          .commission = row.commission, .fees = row.fees, .executed_at = {}};
}

// The fill's key without its time.
FillKey untimed_key(const ImportedTrade& row, const EarlierForm& form) {
  return fill_key(row.symbol, form.action, form.quantity, form.fill_price, row.instrument_type,
                  form.commission, form.fees, {});
}

// Adds `form` to the earlier forms of `self` unless it is there already or is the fill as
// `self` stores it (then nothing earlier differs).
void add_form(std::vector<EarlierForm>& forms, EarlierForm form, const ImportedTrade& self) {
  EarlierForm now = form_of(self, self.action, self.quantity, self.fill_price);
  if (untimed_key(self, form) == untimed_key(self, now)) return;
  if (std::find(forms.begin(), forms.end(), form) == forms.end()) forms.push_back(std::move(form));
}

Shape RowReader::trade(const std::string& account, ImportedTrade& out) const {
  out.account = account;
  Actions acts = actions();
  out.action = acts.now;
  out.symbol.assign(cell(c_.symbol));
  if (out.symbol.empty()) fail("Symbol is empty");
  std::string_view order = cell(c_.order);
  if (order.empty()) {
    out.order_id.reset();
  } else {
    if (!out.order_id) out.order_id.emplace();
    out.order_id->assign(order);
  }
  time(out.executed_at);

  double quantity = std::fabs(number(c_.quantity, "Quantity"));
  if (quantity > 1e12) fail("Quantity is out of range");
  out.quantity = quantity;
  out.commission = number(c_.commissions, "Commissions");
  out.fees = number(c_.fees, "Fees");
  double value = gross_value(out.commission, out.fees);
  // Older exports have no Total column: the net cash is the gross value after charges.
  out.total_value = c_.total ? number(c_.total, "Total") : value + out.commission + out.fees;

  std::string_view instrument = cell(c_.instrument_type);
  out.instrument_type.assign(instrument.empty() ? std::string_view("Equity") : instrument);
  std::string_view underlying = cell(c_.underlying);
  out.underlying_symbol.assign(underlying.empty() ? std::string_view(out.symbol) : underlying);
  bool option = ledger::is_option_instrument(out.instrument_type);
  if (option) {
    option_fields(out);
  } else {
    out.option_type.reset();
    out.strike.reset();
    out.expiration_date.reset();
  }
  out.notes.reset();

  double multiplier = number(c_.multiplier, "Multiplier");
  if (multiplier == 0) multiplier = option ? 100 : 1;
  double size = option ? 100 : 1;
  // Earlier versions stored whole units and the price column.
  double whole = std::trunc(quantity);
  double earlier_price = price_column(whole, multiplier, option);

  Shape shape = Shape::Whole;
  if (acts.cash_settled) {
    // The settlement cash is the closing cash of the option's lots, its fee kept apart.
    out.total_value = value;
    if (quantity > 0 && value == 0) shape = Shape::SettledRemoval;
    if (quantity == 0 && value != 0) shape = Shape::SettlementCash;
  }
  if (acts.cash_settled) {
    out.fill_price = quantity > 0 ? std::fabs(value) / (quantity * size) : 0;
  } else if (value != 0 && quantity > 0) {
    out.fill_price = std::fabs(value) / (quantity * size);
  } else {
    out.fill_price = price_column(quantity, multiplier, option);
  }

  out.earlier.clear();
  out.earlier_extra.clear();
  for (const std::string* earlier : {&acts.before, &acts.first}) {
    add_form(out.earlier, form_of(out, *earlier, whole, earlier_price), out);
    add_form(out.earlier, form_of(out, *earlier, out.quantity, out.fill_price), out);
  }
  return shape;
}

// The two rows of a cash-settled event as the one row that is stored: the removal's
// contracts, the cash of the other, the charges of both. Either half as this version would
// store it alone, or as earlier versions stored it, is the same fill.
ImportedTrade fold(const ImportedTrade& removal, const ImportedTrade& cash) {
  ImportedTrade out = removal;
  out.total_value = cash.total_value;
  out.fill_price = std::fabs(cash.total_value) / (removal.quantity * 100);
  out.commission = removal.commission + cash.commission;
  out.fees = removal.fees + cash.fees;
  out.earlier.clear();
  add_form(out.earlier, form_of(removal, removal.action, removal.quantity, removal.fill_price),
           out);
  for (const auto& f : removal.earlier) add_form(out.earlier, f, out);
  out.earlier_extra.clear();
  // The cash half may have a time of its own.
  auto timed = [&](EarlierForm f) {
    f.executed_at = cash.executed_at;
    return f;
  };
  add_form(out.earlier_extra, timed(form_of(cash, cash.action, cash.quantity, cash.fill_price)),
           out);
  for (const auto& f : cash.earlier) add_form(out.earlier_extra, timed(f), out);
  return out;
}

}  // namespace

SkippedRows read_export(csv::Table& table, const ExportColumns& cols, const std::string& account,
                        const std::function<void(const ImportedTrade&)>& each) {
  SkippedRows result;
  csv::Record record;
  ImportedTrade trade;
  // Halves waiting for the other half, by option, event and day.
  struct Half {
    std::string key;
    Shape shape;
    ImportedTrade row;
  };
  std::vector<Half> waiting;
  while (table.next(record)) {
    RowReader row(table, cols, record);
    std::string_view type = row.cell(cols.type);
    if (type != "Trade" && type != "Receive Deliver") {
      ++result.ignored;
      continue;
    }
    switch (row.untracked()) {
      case Untracked::Futures: ++result.futures_skipped; continue;
      case Untracked::Crypto: ++result.crypto_skipped; continue;
      case Untracked::No: break;
    }
    Shape shape = row.trade(account, trade);
    if (shape == Shape::Whole) {
      each(trade);
      continue;
    }
    std::string key = fmt::format("{}\n{}\n{}", trade.symbol, trade.action, row.day());
    auto other = std::find_if(waiting.begin(), waiting.end(), [&](const Half& h) {
      return h.key == key && h.shape != shape;
    });
    if (other == waiting.end()) {
      waiting.push_back({std::move(key), shape, trade});
      continue;
    }
    each(shape == Shape::SettledRemoval ? fold(trade, other->row) : fold(other->row, trade));
    waiting.erase(other);
  }
  for (const Half& h : waiting) each(h.row);
  return result;
}

}  // namespace tamsel::csv_import
