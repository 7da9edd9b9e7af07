// Columns of `accounts` that older databases lack, added on demand by the account routes on
// their write connection before they touch the table. Each commits; an existing column is
// left as it is.
#pragma once

#include "common/sqlite.h"

namespace tamsel::api {

void _ensure_user_label_col(sql::Db& conn);
void _ensure_is_user_created_col(sql::Db& conn);
// When the column is new, user portfolios (is_user_created = 1) still marked 'tastytrade'
// become 'manual'.
void _ensure_broker_col(sql::Db& conn);

}  // namespace tamsel::api
