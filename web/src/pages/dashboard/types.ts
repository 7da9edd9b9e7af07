// Shapes of the sidecar's answers that the Dashboard reads. Fields are optional or nullable as
// the sidecar sends them: a desk without a snapshot has no balances, one without Greeks no sums.

export interface GreekSums {
  delta?: number | null;
  gamma?: number | null;
  theta?: number | null;
  vega?: number | null;
}

export interface EarningsAlertRow {
  symbol: string;
  earnings_date: string;
  time_of_day?: string | null;
}

export interface SummaryAnswer {
  nlv?: number | null;
  buying_power?: number | null;
  cash?: number | null;
  net_realized?: number | null;
  unrealized?: number | null;
  csp_notional?: number | null;
  capital_utilization_pct?: number | null;
  greeks?: GreekSums | null;
  earnings_alerts?: EarningsAlertRow[] | null;
}

export interface PnlUnderlyingRow {
  symbol: string;
  realized?: number | null;
  unrealized?: number | null;
  net_proceeds?: number | null;
  fees?: number | null;
}

export interface PnlAnswer {
  net_realized?: number | null;
  by_underlying?: PnlUnderlyingRow[] | null;
}

export interface HistoryPoint {
  date: string;
  cumulative: number;
}

export interface NetProceedsAnswer {
  total?: number | null;
  by_account?: Array<{ account_number: string; label?: string | null; net_proceeds?: number | null }> | null;
}

export interface CostBasisRow {
  symbol: string;
  account_number?: string | null;
  shares?: number | null;
  cost_basis_per_share?: number | null;
  wheel_basis?: number | null;
  share_cost_basis?: number | null;
}

export interface CostBasisAnswer {
  positions?: CostBasisRow[] | null;
}

export interface SectorEntry {
  sector: string;
  label: string;
  color: string;
  count: number;
  pct: number;
  symbols: string[];
}
