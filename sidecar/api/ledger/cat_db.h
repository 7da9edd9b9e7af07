// categories.db, the books database: its schema and the one-time purge of memberships that
// older builds stored without a primary flag.
#pragma once

namespace tamsel::api {

// Creates what is missing of books, book_trades (adding is_primary to older tables), their
// indexes and migrations; once (row purge_stale_book_trades), deletes every non-primary
// membership. Throws on any other error (start-up stops then).
void _init_cat_db();

}  // namespace tamsel::api
