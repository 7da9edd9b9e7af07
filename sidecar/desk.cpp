/*
 * Turns a command line into synced accounts and written briefs. The arguments become Options,
 * these select among the tracked accounts, and a Run carries the selection, the shared broker
 * clients and the output stream through the steps. With --brief only the briefs are written;
 * otherwise accounts are synced, fills scanned and briefs written, while --loop repeats the sync
 * until a signal sets a flag and then writes the briefs. Each step catches its own exceptions and
 * reports them as output lines, so one failing account does not stop the others. brief_child_args
 * works the other way, building the command line that parse_options reads.
 */
#include "sidecar/desk.h"

#include "common/clock.h"
#include "common/pyfmt.h"
#include "common/text.h"
#include "sidecar/Team/account_manager.h"
#include "sidecar/Team/alpaca_client.h"
#include "sidecar/Team/earnings_sync.h"
#include "sidecar/Team/fill_scan.h"
#include "sidecar/Team/lifecycle.h"
#include "sidecar/Team/orvell.h"
#include "sidecar/Team/quote_router.h"
#include "sidecar/Team/sync.h"
#include "sidecar/Team/tasty_client.h"
#include "sidecar/batch_options.h"

#include <fmt/format.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <thread>

namespace tamsel::desk {

namespace {

// Spelled as bytes so the output does not depend on the compiler's source encoding. The page
// matches lines holding these, so a change here changes what it has to parse.
const char* const kDash = "\xE2\x80\x94";
const char* const kArrow = "\xE2\x86\x92";

// ---- Options ----------------------------------------------------------------------------------

bool parse_int(const std::string& text, int& out) {
  // Blanks around the number are dropped, but anything left after the digits makes the text
  // invalid: " 7 " gives 7, while "7x" and "7.5" fail. On failure `out` keeps its old value.
  std::string t(text::trim(text));
  if (t.empty()) return false;
  // strtol reports overflow only through errno and never clears it, so an ERANGE left by an
  // earlier call would reject a good number.
  errno = 0;
  char* end = nullptr;
  long v = std::strtol(t.c_str(), &end, 10);
  // long can be wider than int, so the range is checked before the cast; 3000000000 is refused
  // rather than wrapped.
  if (*end != '\0' || errno == ERANGE || v < INT32_MIN || v > INT32_MAX) return false;
  out = static_cast<int>(v);
  return true;
}

bool parse_real(const std::string& text, double& out) {
  std::string t(text::trim(text));
  if (t.empty()) return false;
  char* end = nullptr;
  double v = std::strtod(t.c_str(), &end);
  // strtod accepts "inf" and "nan" and returns infinity on overflow, as for "1e999"; the finite
  // check keeps all of these out of the thresholds.
  if (*end != '\0' || !std::isfinite(v)) return false;
  out = v;
  return true;
}

using Setter = std::function<std::optional<std::string>(Options&, const std::string&)>;

// The setters share one contract: store the value and return nullopt, or leave the field alone and
// return the error text, which parse_options prefixes with the option's name. The member pointer
// lets one function serve every int field of Options.
Setter int_into(int Options::*field) {
  return [field](Options& o, const std::string& v) -> std::optional<std::string> {
    if (!parse_int(v, o.*field)) return "invalid int value: '" + v + "'";
    return std::nullopt;
  };
}

Setter threshold_int(int zilo::Thresholds::*field) {
  return [field](Options& o, const std::string& v) -> std::optional<std::string> {
    if (!parse_int(v, o.thresholds.*field)) return "invalid int value: '" + v + "'";
    return std::nullopt;
  };
}

Setter threshold_real(double zilo::Thresholds::*field) {
  return [field](Options& o, const std::string& v) -> std::optional<std::string> {
    if (!parse_real(v, o.thresholds.*field)) return "invalid float value: '" + v + "'";
    return std::nullopt;
  };
}

// Text is stored as given and cannot fail here; splitting and matching wait until the value is
// used. An empty value still sets the field, which differs from the option being absent.
Setter text_into(std::optional<std::string> Options::*field) {
  return [field](Options& o, const std::string& v) -> std::optional<std::string> {
    o.*field = v;
    return std::nullopt;
  };
}

// The keys are both the names parse_options accepts and its way to the setter, so a new valued
// option needs only an entry here. brief_child_args spells the threshold names again, and the two
// must agree.
const std::map<std::string, Setter>& valued_options() {
  using T = zilo::Thresholds;
  static const std::map<std::string, Setter> options = {
      {"--interval", int_into(&Options::interval)},
      {"--account", text_into(&Options::account)},
      {"--accounts", text_into(&Options::accounts)},
      {"--sections", text_into(&Options::sections)},
      {"--roll-dte", threshold_int(&T::roll_dte)},
      {"--put-close-target", threshold_int(&T::put_close_target)},
      {"--floor-breach-threshold", threshold_int(&T::floor_breach_threshold)},
      {"--tes-close-threshold", threshold_real(&T::tes_close_threshold)},
      {"--cc-above-cb-close-target", threshold_int(&T::cc_above_cb_close_target)},
      {"--cc-below-cb-close-target", threshold_int(&T::cc_below_cb_close_target)},
      {"--roll-captured-ceiling", threshold_real(&T::roll_captured_ceiling)},
  };
  return options;
}

// Cuts at commas, trims each piece and drops blank ones, so "5WX01, ,5WX02," gives 5WX01 and
// 5WX02. Order and duplicates are kept.
std::vector<std::string> split_list(const std::string& value) {
  std::vector<std::string> out;
  std::size_t start = 0;
  // The bound includes size() so that the piece after the last comma is visited too; the step past
  // the end then stops the loop.
  while (start <= value.size()) {
    std::size_t comma = value.find(',', start);
    if (comma == std::string::npos) comma = value.size();
    std::string item(text::trim(std::string_view(value).substr(start, comma - start)));
    if (!item.empty()) out.push_back(std::move(item));
    start = comma + 1;
  }
  return out;
}

// ---- Output -----------------------------------------------------------------------------------

std::string stamp() { return std::string("[").append(clock::now_local_hms()).append("] "); }

std::string label_of(const account_manager::AccountRecord& a) {
  return a.label.empty() ? a.account_number : a.label;
}

// ---- Brokers ----------------------------------------------------------------------------------

// The clients of the connected brokers, built once; a broker that cannot be built is
// remembered with its error so that its accounts are skipped, not failed one by one.
class Brokers {
 public:
  // Returns null when the broker could not be built. The map owns the client, so the pointer stays
  // valid as long as this object. Failures are stored as well, so in loop mode a broker that
  // failed once is skipped for the whole run.
  broker_client::BrokerClient* client(const std::string& broker) {
    auto it = clients_.find(broker);
    // Looked up first because build() would otherwise run, and connect anew, on every call.
    if (it == clients_.end()) it = clients_.emplace(broker, build(broker)).first;
    return it->second.client.get();
  }
  // Call client() for the same broker first: the lookup here inserts an empty entry for an unknown
  // name, which client() would then take as already built.
  const std::string& error(const std::string& broker) { return clients_[broker].error; }

 private:
  struct Entry {
    std::unique_ptr<broker_client::BrokerClient> client;
    std::string error;
  };

  static Entry build(const std::string& broker) {
    Entry e;
    try {
      if (broker == "tastytrade") {
        e.client = tasty_client::TastyTradeClient::from_env();
      } else if (broker == "alpaca") {
        e.client = alpaca_client::AlpacaClient::from_env();
      } else {
        e.error = fmt::format("no broker connection for {} accounts", broker);
      }
    } catch (const std::exception& ex) {
      e.error = ex.what();
    }
    return e;
  }

  std::map<std::string, Entry> clients_;
};

// ---- Interrupts of the loop -------------------------------------------------------------------

volatile std::sig_atomic_t g_stop = 0;

// Only sets the flag, since little else is allowed inside a signal handler; the loop polls it
// between accounts and between pauses.
extern "C" void on_stop_signal(int) { g_stop = 1; }

// SIGINT and SIGTERM ask the loop to stop; the first one restores the default action, so a
// second one ends the program at once.
class StopSignals {
 public:
  StopSignals() {
    // Cleared before the handlers go in; clearing afterwards could lose a signal that arrived in
    // between.
    g_stop = 0;
    struct sigaction sa {};
    sa.sa_handler = on_stop_signal;
    sigemptyset(&sa.sa_mask);
    // Puts the default action back for the signal being delivered, before the handler runs.
    sa.sa_flags = SA_RESETHAND;
    sigaction(SIGINT, &sa, &old_int_);
    sigaction(SIGTERM, &sa, &old_term_);
  }
  // Gives both signals back the actions they had before the loop. In loop_step this happens only
  // after the final brief.
  ~StopSignals() {
    sigaction(SIGINT, &old_int_, nullptr);
    sigaction(SIGTERM, &old_term_, nullptr);
  }
  // A copy would restore the old actions twice, the first time while the loop still needs its
  // handlers.
  StopSignals(const StopSignals&) = delete;
  StopSignals& operator=(const StopSignals&) = delete;

  static bool requested() { return g_stop != 0; }

 private:
  struct sigaction old_int_ {};
  struct sigaction old_term_ {};
};

// ---- Steps ------------------------------------------------------------------------------------

struct Run {
  // The references must outlive the Run; main keeps their targets as locals declared before it.
  // main also fills the members by position, so their order matters.
  const Options& options;
  std::vector<account_manager::AccountRecord> accounts;
  Brokers& brokers;
  std::ostream& out;
  // Without a loop nothing asks to stop; loop_step swaps in the signal flag.
  std::function<bool()> stop = [] { return false; };
};

// Syncs the accounts in turn, asking for a stop only between them, so a sync under way is
// finished. The time on each line is when that account started.
void sync_step(Run& run) {
  for (const auto& a : run.accounts) {
    if (run.stop()) return;
    // The line is written whole once the step is done: what the sync itself prints must not
    // split it (the page reads these lines one by one).
    std::string line = stamp() + "Syncing " + label_of(a) + "... ";
    // A record without a broker counts as a TastyTrade account.
    std::string broker = a.broker.empty() ? "tastytrade" : a.broker;
    broker_client::BrokerClient* client = run.brokers.client(broker);
    if (!client) {
      run.out << line << "skipped " << kDash << " " << run.brokers.error(broker) << "\n";
      continue;
    }
    try {
      sync::SyncResult r = sync::run_full_sync(*client, a.account_number);
      run.out << line << fmt::format("NLV=${}  BP=${}  Greeks={}\n", lifecycle::dollars(r.nlv),
                                     lifecycle::dollars(r.buying_power), r.greeks_written);
    } catch (const std::exception& e) {
      run.out << line << "ERROR " << kDash << " " << e.what() << "\n";
    }
  }
}

// Prints nothing when there is no imbalance. A failed scan is only reported, so the briefs that
// follow in main are still written.
void fill_scan_step(Run& run) {
  try {
    int n = fill_scan::scan_and_report();
    if (n > 0) {
      run.out << stamp()
              << fmt::format("\xE2\x9A\xA0\xEF\xB8\x8F  Fill scan: {} imbalance(s) found {} "
                             "report saved to reports\n",
                             n, kDash);
    }
  } catch (const std::exception& e) {
    run.out << stamp() << "Fill scan error: " << e.what() << "\n";
  }
}

// Turns the list into the set the briefing takes; nullopt passes through and stands for all
// sections.
orvell::Sections sections_of(const Options& o) {
  auto list = section_list(o.sections);
  if (!list) return std::nullopt;
  return std::set<std::string>(list->begin(), list->end());
}

// Does not look at run.stop, so the final brief after an interrupted loop still covers every
// chosen account.
void brief_step(Run& run) {
  orvell::Sections sections = sections_of(run.options);
  for (const auto& a : run.accounts) {
    std::string line = stamp() + "Brief [" + label_of(a) + "]... ";
    try {
      orvell::BriefingResult r =
          orvell::run_desk_briefing(a.account_number, sections, run.options.thresholds);
      run.out << line << kArrow << " " << r.brief_path.filename().string() << "\n";
      run.out << fmt::format("         NLV=${}  |  Combined P&L=${}  |  Alerts={}\n",
                             lifecycle::dollars(r.nlv), lifecycle::dollars(r.combined_pnl, true),
                             r.alert_count);
    } catch (const std::exception& e) {
      run.out << line << "ERROR " << kDash << " " << e.what() << "\n";
    }
  }
}

void loop_step(Run& run) {
  run.out << fmt::format("Sync every {} min {} Ctrl+C to stop and generate final brief\n\n",
                         run.options.interval, kDash);
  StopSignals signals;
  run.stop = &StopSignals::requested;
  while (!run.stop()) {
    sync_step(run);
    // Pauses in one-second slices so a stop request is noticed within about a second; an interval
    // of 5 makes 300 slices. The L makes the product a long, as a large interval times 60 would
    // overflow an int.
    for (long s = 0; s < 60L * run.options.interval && !run.stop(); ++s) {
      std::this_thread::sleep_for(std::chrono::seconds(1));
    }
  }
  run.out << "\nStopped. Generating final brief...\n";
  brief_step(run);
}

// Each account sync ends with the steps the API also hooks in: the Zilo upkeep, the earnings
// calendar and the quote snapshot.
void hook_sync_steps() {
  // These are set before the first sync, since run_full_sync is given only a client and an account
  // number. A --brief run never syncs and leaves them unset.
  quote_router::hook_into_sync();
  sync::set_earnings_sync(earnings_sync::pipeline_step);
  sync::set_zilo_upkeep(zilo::upkeep_hooks());
}

// The tracked accounts the options choose; nullopt (after printing why) when none matches.
std::optional<std::vector<account_manager::AccountRecord>> choose_accounts(
    const Options& o, const std::vector<account_manager::AccountRecord>& tracked,
    std::ostream& out) {
  // Keeps the order of the tracked accounts, not of the option, and a number given twice selects
  // its account once. Numbers that match nothing are dropped silently as long as another one
  // matches. The comparison is exact, including case.
  if (o.accounts) {
    auto wanted = split_list(*o.accounts);
    std::vector<account_manager::AccountRecord> chosen;
    for (const auto& a : tracked) {
      if (std::find(wanted.begin(), wanted.end(), a.account_number) != wanted.end()) {
        chosen.push_back(a);
      }
    }
    if (chosen.empty()) {
      out << "No tracked accounts matched: " << *o.accounts << "\n";
      return std::nullopt;
    }
    return chosen;
  }
  if (o.account) {
    for (const auto& a : tracked) {
      if (a.account_number == *o.account) return std::vector{a};
    }
    out << "Account " << *o.account << " not found in tracked accounts.\n";
    return std::nullopt;
  }
  // With neither option every tracked account is used, and an empty list is not an error here.
  return tracked;
}

}  // namespace

std::variant<Options, std::string> parse_options(const std::vector<std::string>& args) {
  std::vector<std::string> valued;
  for (const auto& option : valued_options()) valued.push_back(option.first);
  auto given = batch_options::read(args, valued, {"--brief", "--loop"});
  if (auto* problem = std::get_if<std::string>(&given)) return *problem;
  Options o;
  for (const auto& [name, value] : std::get<std::vector<batch_options::Given>>(given)) {
    if (name == "--brief" || name == "--loop") {
      (name == "--brief" ? o.brief : o.loop) = true;
    } else if (auto problem = valued_options().at(name)(o, value)) {
      return "argument " + name + ": " + *problem;
    }
  }
  // The setter only checks that the value is an int, so the lower bound is enforced here: 0 and -5
  // parse but are refused.
  if (o.interval < 1) return "argument --interval: must be at least 1 minute";
  return o;
}

std::optional<std::vector<std::string>> section_list(const std::optional<std::string>& value) {
  if (!value) return std::nullopt;
  auto names = split_list(*value);
  // A blank value means all sections, but "," is not blank and gives an empty list instead of
  // nullopt.
  if (text::trim(*value).empty()) return std::nullopt;
  return names;
}

std::vector<std::string> brief_child_args(const BriefRun& run) {
  auto joined = [](const std::vector<std::string>& items) {
    std::string s;
    for (const auto& item : items) s += (s.empty() ? "" : ",") + item;
    return s;
  };
  std::vector<std::string> args = {"--brief"};
  // A single account also travels as --accounts, so the child has one way of choosing. An empty
  // accounts list falls through to `account`; with neither, the child briefs every tracked
  // account.
  if (run.accounts && !run.accounts->empty()) {
    args.push_back("--accounts=" + joined(*run.accounts));
  } else if (run.account) {
    args.push_back("--accounts=" + *run.account);
  }
  if (run.sections) args.push_back("--sections=" + joined(*run.sections));
  // An unset threshold adds no argument, which leaves the child on its own default; a roll_dte of
  // 7 adds "--roll-dte=7".
  auto add_int = [&](const char* name, const std::optional<int>& v) {
    if (v) args.push_back(fmt::format("{}={}", name, *v));
  };
  auto add_real = [&](const char* name, const std::optional<double>& v) {
    if (v) args.push_back(fmt::format("{}={}", name, pyfmt::float_repr(*v)));
  };
  add_int("--roll-dte", run.roll_dte);
  add_int("--put-close-target", run.put_close_target);
  add_int("--floor-breach-threshold", run.floor_breach_threshold);
  add_real("--tes-close-threshold", run.tes_close_threshold);
  add_int("--cc-above-cb-close-target", run.cc_above_cb_close_target);
  add_int("--cc-below-cb-close-target", run.cc_below_cb_close_target);
  add_real("--roll-captured-ceiling", run.roll_captured_ceiling);
  return args;
}

int main(const std::vector<std::string>& args, std::ostream& out) {
  auto parsed = parse_options(args);
  if (auto* problem = std::get_if<std::string>(&parsed)) {
    std::fprintf(stderr, "usage: orvell-api --mode brief [--brief] [--loop] [--interval MIN] "
                         "[--account N] [--accounts N,N] [--sections S,S] [thresholds]\n"
                         "orvell-api: error: %s\n",
                 problem->c_str());
    return 2;
  }
  const Options& options = std::get<Options>(parsed);
  Brokers brokers;
  std::vector<account_manager::AccountRecord> tracked;
  try {
    // TastyTrade records the accounts it can see; without a connection the known accounts
    // are still briefed (and the sync skips them).
    if (auto* tasty = brokers.client("tastytrade")) account_manager::discover_accounts(*tasty);
    tracked = account_manager::get_tracked_accounts();
  } catch (const std::exception& e) {
    out << stamp() << "ERROR " << kDash << " " << e.what() << "\n";
    return 1;
  }
  auto chosen = choose_accounts(options, tracked, out);
  if (!chosen) return 1;
  std::string labels;
  for (const auto& a : *chosen) labels += (labels.empty() ? "" : ", ") + label_of(a);
  out << "Tamsel " << kDash << " " << labels << "\n\n" << std::flush;

  Run run{options, std::move(*chosen), brokers, out};
  // Tested before --loop, so --brief wins when both are given.
  if (options.brief) {
    brief_step(run);
    return 0;
  }
  hook_sync_steps();
  if (options.loop) {
    loop_step(run);
    return 0;
  }
  // The sync comes first so that the scan and the briefs run after the accounts have been
  // refreshed.
  sync_step(run);
  fill_scan_step(run);
  brief_step(run);
  return 0;
}

}  // namespace tamsel::desk
