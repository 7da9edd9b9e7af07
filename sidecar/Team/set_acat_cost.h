// The maintenance command that sets the fill price of transferred-in (ACAT) rows by hand.
// Transferred shares and options arrive at no cost, and the FIFO views take such a row as
// the opening lot; setting the market value at the time of the transfer gives the P&L that
// the broker shows. Not one of the sidecar's modes: a program of its own, run by hand.
#pragma once

#include <ostream>
#include <string>
#include <vector>

namespace tamsel::set_acat_cost {

// Sets fill_price of the account's trades with exactly this symbol and action ACAT, commits,
// and returns the number of rows changed. When one or more changed, writes the agent event
// "Set ACAT fill_price=<price> for <symbol> (<n> row)" ("rows" for n other than 1; agent
// set_acat_cost, type cost_basis_update, detail "account=<account>"). Database errors reach
// the caller.
int set_acat_cost(const std::string& account, const std::string& symbol, double fill_price);

// The command line, `args` without the program name: exactly ACCOUNT OCC_SYMBOL FILL_PRICE.
// Returns the exit status: 1 with a usage text (two examples) on `err` for another argument
// count, 1 with "Error: fill_price must be a number, got '<arg>'" for a price that is not a
// finite number (and a refusal of a negative one); else 0 after "Updated <n> row: <symbol>
// → fill_price=<price>" on `out`, or the warning "Warning: no ACAT rows found for
// account=<account>, symbol='<symbol>'" and a hint on listing the account's option ACAT
// rows when nothing matched. A database error prints "Error: <text>" and returns 1.
int run(const std::vector<std::string>& args, std::ostream& out, std::ostream& err);

}  // namespace tamsel::set_acat_cost
