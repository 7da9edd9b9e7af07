// The symbol dossier of GET /api/intel/{symbol} and the chart answer, as far as the page reads them.
// Every member may be missing or null: the sidecar fills what its sources gave.

type N = number | null | undefined;
type S = string | null | undefined;

export interface IntelPosition {
  id?: number | null;
  account_label?: S;
  account_number?: S;
  instrument_type?: S;
  option_type?: S;
  direction?: S;
  quantity?: N;
  strike?: N;
  expiration_date?: S;
  current_dte?: N;
  pct_captured?: N;
  open_price?: N;
  unrealized_pnl?: N;
}

export interface WheelCycleBasis {
  account_number?: S;
  account_label?: S;
  shares_held?: N;
  assignment_strike?: N;
  net_premium_collected?: N;
  all_in_basis?: N;
  wheel_basis?: N;
  share_cost_basis?: N;
}

export interface AccountProceeds {
  account_number?: S;
  account_label?: S;
  net?: N;
}

export interface EarningsRow {
  earnings_date?: S;
  time_of_day?: S;
  confirmed?: number | boolean | null;
}

export interface EarningsSurprise {
  period?: S;
  estimate?: N;
  actual?: N;
  surprise_pct?: N;
}

export interface BraskEntry {
  brask_score?: N;
  iv_rank?: N;
  filter_mode?: S;
}

export interface BraskPut {
  strike_suggested?: N;
  expiration_suggested?: S;
  dte_suggested?: N;
  delta_suggested?: N;
  premium_suggested?: N;
  otm_probability?: N;
  open_interest?: N;
  option_volume?: N;
  brask_score?: N;
}

export interface CoveredCallRow {
  account_number?: S;
  account_label?: S;
  rank?: N;
  score?: N;
  strike?: N;
  expiration?: S;
  dte?: N;
  mid?: N;
  annualized_yield_pct?: N;
  delta?: N;
  below_basis?: number | boolean | null;
  basis_gap_pct?: N;
  contracts_available?: N;
}

export interface RsiPoint {
  date: string;
  rsi: N;
}

export interface MacdPoint {
  date: string;
  macd: N;
  signal: N;
  histogram: N;
}

export interface PricePoint {
  date: string;
  close: N;
}

export interface ChartSeries {
  rsi_series: RsiPoint[];
  macd_series: MacdPoint[];
  price_series: PricePoint[];
}

export interface Technicals {
  error?: S;
  current_price?: N;
  change_pct?: N;
  trend?: S;
  bars_analyzed?: N;
  rsi?: N;
  rsi_signal?: S;
  macd_signal?: S;
  atr?: N;
  support?: number[] | null;
  resistance?: number[] | null;
  bb_upper?: N;
  bb_middle?: N;
  bb_lower?: N;
  volume_ratio?: N;
  sma_20?: N;
  sma_50?: N;
  sma_200?: N;
  sma_20_pct?: N;
  sma_50_pct?: N;
  sma_200_pct?: N;
  week52_high?: N;
  week52_low?: N;
  pct_from_52w_high?: N;
  pct_from_52w_low?: N;
  rsi_series?: RsiPoint[] | null;
  macd_series?: MacdPoint[] | null;
  price_series?: PricePoint[] | null;
}

export interface Financials {
  pe?: N;
  pb?: N;
  revenue_growth_yoy?: N;
  eps_growth_yoy?: N;
  gross_margin?: N;
  net_margin?: N;
  roe?: N;
  beta?: N;
  dividend_yield?: N;
  week52_high?: N;
  week52_low?: N;
}

export interface IntelResult {
  symbol?: S;
  company_name?: S;
  sector?: S;
  sector_color?: S;
  positions?: IntelPosition[] | null;
  wheel_cycles?: WheelCycleBasis[] | null;
  realized_pnl?: N;
  realized_pnl_by_account?: AccountProceeds[] | null;
  earnings?: EarningsRow | null;
  earnings_surprises?: EarningsSurprise[] | null;
  brask?: BraskEntry | null;
  brask_puts?: BraskPut[] | null;
  zilo_radar?: CoveredCallRow[] | null;
  technicals?: Technicals | null;
  financials?: Financials | null;
}

/** The chart route's answer: the three series, or an error record. */
export interface ChartAnswer extends Partial<ChartSeries> {
  error?: S;
}
