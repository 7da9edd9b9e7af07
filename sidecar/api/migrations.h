// desk.db's start-up migrations: schema additions for older databases and one-time data
// repairs, each guarded by a config flag so a second start changes nothing.
#pragma once

#include "common/sqlite.h"

#include <string>
#include <vector>

namespace tamsel::api {

// What start-up adds to the desk.db of an earlier release: tables that later releases brought
// (the schema run creates every missing table) and columns (added before it, since its
// indexes may name them). A database with today's schema less these is upgradable, so a
// backup of an earlier release restores.
struct SchemaAddition {
  const char* table;
  const char* column;            // nullptr: the whole table
  void (*add)(sql::Db& conn);    // adds the column; nullptr for a table
};
const std::vector<SchemaAddition>& schema_additions();

// Adds the columns of schema_additions() that desk.db's existing tables lack (a table not yet
// there gets them when created). Commits; throws on database errors.
void add_missing_columns(sql::Db& conn);

// What `candidate` lacks of the oldest schema start-up upgrades, as init_db::missing_schema
// names it; empty when it can be upgraded. Reads only.
std::vector<std::string> missing_for_upgrade(sql::Db& candidate);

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
