// Shapes of the sidecar's answers that the position widgets read. Fields are optional or
// nullable as the sidecar sends them: synthetic closed positions have no id, unpriced rows no P&L.

export interface PositionRow {
  id?: number | null;
  account_number?: string | null;
  symbol?: string | null;
  underlying_symbol?: string | null;
  instrument_type?: string | null;
  direction?: string | null;
  quantity?: number | null;
  open_price?: number | null;
  current_price?: number | null;
  unrealized_pnl?: number | null;
  dte_pct_elapsed?: number | null;
  current_dte?: number | null;
  dte_at_entry?: number | null;
  option_type?: string | null;
  strike?: number | null;
  expiration_date?: string | null;
  effective_cost_basis?: number | null;
  wheel_premium_collected?: number | null;
  underlying_price?: number | null;
  wheel_phase?: string | null;
  status?: string | null;
  closed_at?: string | null;
  strategy?: string | null;
  strategy_id?: number | null;
  strategy_color?: string | null;
  book_ids?: number[] | null;
  opened_at?: string | null;
  realized_pnl?: number | null;
  open_fees?: number | null;
  position_type?: string | null;
  delta?: number | null;
  theta?: number | null;
  gamma?: number | null;
  vega?: number | null;
  iv?: number | null;
  iv_rank?: number | null;
  capital_requirement?: number | null;
  [other: string]: unknown;
}

export interface RollCandidate {
  position_id?: number;
  expiration?: string | null;
  strike?: number | null;
  dte?: number | null;
  delta?: number | null;
  mid?: number | null;
  net_credit_total?: number | null;
  net_credit_per_contract?: number | null;
  label?: string | null;
}

export interface RollSuggestions {
  error?: string;
  message?: string;
  position_id?: number;
  symbol?: string;
  option_type?: string | null;
  current_strike?: number | null;
  current_mid?: number | null;
  candidates?: RollCandidate[];
}

export interface CloseSuggestion {
  error?: string;
  position_id?: number;
  symbol?: string | null;
  underlying?: string | null;
  option_type?: string | null;
  strike?: number | null;
  expiration?: string | null;
  bid?: number | null;
  ask?: number | null;
  mid?: number | null;
  recommended_limit?: number | null;
  reason?: string | null;
  price_source?: string | null;
}

export interface BookRecord {
  id: number;
  account?: string;
  name: string;
  color?: string | null;
  trade_count?: number;
}
