// desk.db's start-up migrations: schema additions for older databases and one-time data
// repairs, each guarded by a config flag so a second start changes nothing.
#pragma once

#include "common/sqlite.h"

#include <string>

namespace tamsel::api {

// Runs the steps in order on one read-write connection; any error ends the routine at that
// step (the steps before it stay committed). Never throws.
void _migrate_main_db();

// Once (flag close_price_strike_backfill_done): close_price = 0.0 on option positions closed
// by assignment or call-away. Throws on database errors (start-up prints a warning).
void close_price_backfill();

// Recomputes total_premium_collected and effective_cost_basis of every wheel cycle from its
// option trades; returns the number of cycles updated. Does not commit.
int recompute_all_cycle_premiums(sql::Db& conn);

}  // namespace tamsel::api
