import { IntelCard } from './IntelCard';
import { known, signColor } from './intelRules';
import { MetricCard } from './MetricCard';
import { row } from './styles';
import type { Financials } from './types';

const one = (v: number) => v.toFixed(1);
const signed = (v: number) => `${v > 0 ? '+' : ''}${v.toFixed(1)}%`;

/** The Finnhub figures, each when known. */
export function KeyMetricsCard({ f, sector }: { f: Financials; sector: string | null }) {
  const low = f.week52_low;
  const high = f.week52_high;
  return (
    <IntelCard title="Key Metrics" badge="Finnhub">
      <div style={row}>
        {known(f.pe) && <MetricCard label="P/E (TTM)" value={one(f.pe)} tooltip="Price-to-Earnings (trailing 12 months) — how much investors pay per $1 of earnings" />}
        {known(f.pb) && <MetricCard label="P/B" value={one(f.pb)} tooltip="Price-to-Book — share price relative to net asset value per share" />}
        {known(f.revenue_growth_yoy) && (
          <MetricCard label="Rev Growth YoY" value={signed(f.revenue_growth_yoy)} color={signColor(f.revenue_growth_yoy)} tooltip="Year-over-year revenue growth percentage" />
        )}
        {known(f.eps_growth_yoy) && (
          <MetricCard label="EPS Growth YoY" value={signed(f.eps_growth_yoy)} color={signColor(f.eps_growth_yoy)} tooltip="Year-over-year earnings per share growth percentage" />
        )}
        {known(f.gross_margin) && <MetricCard label="Gross Margin" value={`${one(f.gross_margin)}%`} tooltip="Revenue minus cost of goods sold, as a % of revenue" />}
        {known(f.net_margin) && (
          <MetricCard label="Net Margin" value={`${one(f.net_margin)}%`} color={signColor(f.net_margin)} tooltip="Net income as a % of revenue — bottom-line profitability" />
        )}
        {known(f.roe) && <MetricCard label="ROE" value={`${one(f.roe)}%`} tooltip="Return on Equity — net income as a % of shareholders' equity" />}
        {known(f.beta) && <MetricCard label="Beta" value={f.beta.toFixed(2)} tooltip="Volatility relative to the market (1.0 = moves with market)" />}
        {known(f.dividend_yield) && <MetricCard label="Div Yield" value={`${one(f.dividend_yield)}%`} tooltip="Annual dividend as a % of current share price" />}
        {(known(low) || known(high)) && (
          <MetricCard
            label="52W Range"
            value={known(low) && known(high) ? `$${low.toFixed(2)} – $${high.toFixed(2)}` : '—'}
            tooltip="Lowest and highest prices over the past 52 weeks"
          />
        )}
        {sector && <MetricCard label="Sector" value={<span style={{ fontSize: 13 }}>{sector}</span>} wrap tooltip="GICS-style sector classification (Finnhub)" />}
      </div>
    </IntelCard>
  );
}
