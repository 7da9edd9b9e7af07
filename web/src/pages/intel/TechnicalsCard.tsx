import type { ReactNode } from 'react';
import { drawable, latestRsi, macdText, rsiColor, trendColor } from './chartRules';
import { IntelCard } from './IntelCard';
import { IntelCharts } from './IntelCharts';
import { dollars, formatSignedPct, known, list, nearestSupport, supportsBelow } from './intelRules';
import { MetricCard } from './MetricCard';
import { caption, row } from './styles';
import type { ChartPrefs } from './useChartPrefs';
import type { ChartSeries, Technicals } from './types';

export interface TechnicalsCardProps {
  technicals: Technicals;
  ivRank: number | null | undefined;
  data: ChartSeries;
  loading: boolean;
  prefs: ChartPrefs;
}

function SetupItem({ label, children }: { label: string; children: ReactNode }) {
  return (
    <div style={{ minWidth: 110 }}>
      <div style={{ fontSize: 10, fontWeight: 600, letterSpacing: '0.06em', color: 'var(--text-dim)' }}>{label}</div>
      <div style={{ marginTop: 3, fontSize: 13, fontWeight: 600, color: 'var(--text-primary)' }}>{children}</div>
    </div>
  );
}

const sub = { fontSize: 11, fontWeight: 400, color: 'var(--text-muted)', marginLeft: 5 } as const;

function away(level: number, price: number | null | undefined) {
  return known(price) && price !== 0 ? <span style={sub}>{formatSignedPct(((level - price) / price) * 100)} away</span> : null;
}

function PutWritingSetup({ t, ivRank, rsi, range }: { t: Technicals; ivRank: number | null | undefined; rsi: ReturnType<typeof latestRsi>; range: string }) {
  const price = t.current_price;
  const support = nearestSupport(t.support, price);
  return (
    <div data-put-setup="" style={{ padding: '10px 12px', background: 'var(--bg-base)', border: '1px solid var(--border)', borderRadius: 8 }}>
      <div style={caption}>PUT WRITING SETUP</div>
      <div style={{ ...row, gap: 18 }}>
        <SetupItem label="TREND">
          <span style={{ color: trendColor(t.trend) }}>{t.trend}</span>
        </SetupItem>
        <SetupItem label={`RSI (14) · ${range}`}>
          <span style={{ color: rsiColor(rsi.value) }}>
            {known(rsi.value) ? rsi.value.toFixed(1) : '—'} {rsi.label}
          </span>
        </SetupItem>
        {known(ivRank) && (
          <SetupItem label="IV RANK">
            <span style={{ color: ivRank >= 30 ? 'var(--color-positive)' : 'var(--color-warning)' }}>
              {Math.round(ivRank)} <span style={{ fontWeight: 400 }}>{ivRank >= 50 ? 'High ✓' : ivRank >= 30 ? 'Moderate' : 'Low'}</span>
            </span>
          </SetupItem>
        )}
        {known(t.atr) && (
          <SetupItem label="ATR (14)">
            {dollars(t.atr)}
            {known(price) && price !== 0 && <span style={sub}>{((t.atr / price) * 100).toFixed(1)}% of price</span>}
          </SetupItem>
        )}
        {known(support) && (
          <SetupItem label="NEAREST SUPPORT">
            {dollars(support)}
            {away(support, price)}
          </SetupItem>
        )}
        {known(t.bb_lower) && (
          <SetupItem label="BB LOWER BAND">
            {dollars(t.bb_lower)}
            {away(t.bb_lower, price)}
          </SetupItem>
        )}
      </div>
    </div>
  );
}

function Section({ title, children }: { title: string; children: ReactNode }) {
  return (
    <div style={{ flex: '1 1 220px', minWidth: 200 }}>
      <div style={caption}>{title}</div>
      <div style={{ display: 'flex', flexDirection: 'column', gap: 3, fontSize: 12, color: 'var(--text-body)' }}>{children}</div>
    </div>
  );
}

function volumeSub(ratio: number): string {
  if (ratio >= 1.5) return 'Above avg';
  if (ratio <= 0.6) return 'Below avg';
  return 'Normal';
}

function macdColor(text: string): string | undefined {
  if (text.includes('Bullish')) return 'var(--color-positive-soft)';
  if (text.includes('Bearish')) return 'var(--color-negative-soft)';
  return undefined;
}

function MovingAverage({ label, value, pct, price }: { label: string; value: number | null | undefined; pct: number | null | undefined; price: number | null | undefined }) {
  if (!known(value)) return null;
  const above = known(price) && price > value;
  return (
    <div>
      {label}: <span style={{ color: above ? 'var(--color-positive-soft)' : 'var(--color-negative-soft)' }}>{dollars(value)}</span>
      {known(pct) && <span style={{ color: 'var(--text-muted)' }}> ({formatSignedPct(pct)})</span>}
    </div>
  );
}

/** The technical picture of the analysed symbol. */
export function TechnicalsCard({ technicals: t, ivRank, data, loading, prefs }: TechnicalsCardProps) {
  const range = prefs.range;
  const rsi = latestRsi(data.rsi_series, t);
  const macd = macdText(data.macd_series, t);
  const price = t.current_price;
  const resistance = list(t.resistance);
  // Levels at or above the price are not supports now, as NEAREST SUPPORT already says.
  const support = supportsBelow(t.support, price);
  const bandPosition =
    known(price) && known(t.bb_upper) && known(t.bb_lower) && t.bb_upper !== t.bb_lower
      ? Math.round(((price - t.bb_lower) / (t.bb_upper - t.bb_lower)) * 100)
      : null;
  return (
    <IntelCard title="Technicals" badge={known(t.bars_analyzed) ? `${t.bars_analyzed}d data` : undefined}>
      <PutWritingSetup t={t} ivRank={ivRank} rsi={rsi} range={range} />
      {drawable(t.rsi_series) && <IntelCharts data={data} loading={loading} prefs={prefs} />}
      <div style={{ ...row, marginTop: 14 }}>
        <MetricCard
          label="Trend"
          value={<span style={{ fontSize: 13 }}>{t.trend}</span>}
          wrap
          color={trendColor(t.trend)}
          tooltip="Price trend based on moving average alignment — strong up/down reflects sustained directional momentum"
        />
        <MetricCard
          label={`RSI (14) · ${range}`}
          value={known(rsi.value) ? rsi.value.toFixed(1) : '—'}
          sub={rsi.label}
          color={rsiColor(rsi.value)}
          tooltip="Relative Strength Index (14-day) — above 70 is overbought, below 30 is oversold"
        />
        <MetricCard
          label={`MACD · ${range}`}
          value={<span style={{ fontSize: 13 }}>{macd}</span>}
          wrap
          color={macdColor(macd)}
          tooltip="Moving Average Convergence Divergence (12, 26, 9) — signal line crossovers indicate momentum shifts"
        />
        {known(t.volume_ratio) && (
          <MetricCard
            label="Volume"
            value={`${t.volume_ratio.toFixed(2)}×`}
            sub={volumeSub(t.volume_ratio)}
            color={t.volume_ratio >= 1.5 ? 'var(--color-warning)' : undefined}
            tooltip="Today's volume relative to the 20-day average — spikes above 1.5× often confirm price moves"
          />
        )}
      </div>
      <div style={{ ...row, gap: 18, marginTop: 14 }}>
        <Section title="MOVING AVERAGES">
          <MovingAverage label="20-day SMA" value={t.sma_20} pct={t.sma_20_pct} price={price} />
          <MovingAverage label="50-day SMA" value={t.sma_50} pct={t.sma_50_pct} price={price} />
          <MovingAverage label="200-day SMA" value={t.sma_200} pct={t.sma_200_pct} price={price} />
        </Section>
        {known(t.bb_upper) && (
          <Section title="BOLLINGER BANDS (20, 2σ)">
            <div>
              Upper: <span style={{ color: 'var(--color-negative-soft)' }}>{dollars(t.bb_upper)}</span>
            </div>
            <div>
              Middle: <span style={{ color: 'var(--text-muted)' }}>{dollars(t.bb_middle)}</span>
            </div>
            <div>
              Lower: <span style={{ color: 'var(--accent-lit)' }}>{dollars(t.bb_lower)}</span>
            </div>
            {bandPosition !== null && <div>Position: {bandPosition}% of band</div>}
          </Section>
        )}
        <Section title="52-WEEK RANGE">
          <div>
            High: {dollars(t.week52_high)} ({formatSignedPct(t.pct_from_52w_high)} from high)
          </div>
          <div>
            Low: {dollars(t.week52_low)} ({formatSignedPct(t.pct_from_52w_low)} from low)
          </div>
        </Section>
        {(resistance.length > 0 || support.length > 0) && (
          <Section title="KEY LEVELS">
            <div>
              Resistance: <span style={{ color: 'var(--color-negative-soft)' }}>{resistance.map((v) => dollars(v)).join(', ') || '—'}</span>
            </div>
            <div>
              Support: <span style={{ color: 'var(--color-positive-soft)' }}>{support.map((v) => dollars(v)).join(', ') || '—'}</span>
            </div>
          </Section>
        )}
      </div>
    </IntelCard>
  );
}
