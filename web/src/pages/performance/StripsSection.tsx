import { useCallback, useState } from 'react';
import { tint } from '../../lib/format';
import {
  annualRates,
  cyclesByReturn,
  rateText,
  topRates,
  underlyingOf,
  type CycleReturn,
} from '../../lib/performance';
import { signedColor } from '../../lib/numberFormat';
import { signedAmount } from '../../lib/positionsView';
import { captionStyle, panelStyle } from './Panel';
import { StripOverlay, stripRowStyle, type StripEntry } from './StripOverlay';
import { useTooltip } from '../../widgets/Tooltip';
import { ANN_RATE_TIP } from './underlyingColumns';

const POSITIVE = 'var(--color-positive)';
const NEGATIVE = 'var(--color-negative)';
const INTEREST = 'var(--color-interest)';

type StripKey = 'best' | 'worst' | 'rates';

const rateColor = (v: number) => (v >= 0 ? INTEREST : NEGATIVE);

export interface StripsSectionProps {
  cycles: readonly CycleReturn[];
  underlying: string | null;
  onToggleUnderlying: (symbol: string) => void;
}

interface Strip {
  key: StripKey;
  title: string;
  note?: string;
  /** Shown at the pointer while it rests on the note. */
  noteTip?: string;
  color: string;
  rows: StripEntry[];
  all: StripEntry[];
}

/** A strip's note, with the rule behind its figures at the pointer. */
function StripNote({ text, tip }: { text: string; tip?: string }) {
  const tooltip = useTooltip(tip ?? '');
  return (
    <span {...(tip ? tooltip : {})} style={{ fontSize: 10, color: 'var(--text-dim)', whiteSpace: 'nowrap' }}>
      {text}
    </span>
  );
}

const cycleEntry = (c: CycleReturn, i: number, text: string): StripEntry => ({ key: `${i}:${c.symbol}`, underlying: underlyingOf(c), text, color: signedColor(c.total_return) });

/** "BEST CYCLES", "WORST CYCLES" and "TOP ANN. RATE", side by side; a caption opens the whole list. */
export function StripsSection({ cycles, underlying, onToggleUnderlying }: StripsSectionProps) {
  const [open, setOpen] = useState<StripKey | null>(null);
  const close = useCallback(() => setOpen(null), []);
  const best = cyclesByReturn(cycles, 'desc');
  const worst = cyclesByReturn(cycles, 'asc');
  const rates = topRates(annualRates(cycles), Infinity);
  const rateEntry = (r: { underlying: string; rate: number }): StripEntry => ({ key: r.underlying, underlying: r.underlying, text: rateText(r.rate), color: rateColor(r.rate) });

  const strips: Strip[] = [
    {
      key: 'best',
      title: 'BEST CYCLES',
      color: POSITIVE,
      rows: best.slice(0, 5).map((c, i) => cycleEntry(c, i, signedAmount(c.total_return))),
      all: best.map((c, i) => cycleEntry(c, i, signedAmount(c.total_return))),
    },
    {
      key: 'worst',
      title: 'WORST CYCLES',
      color: NEGATIVE,
      rows: worst.slice(0, 5).map((c, i) => cycleEntry(c, i, signedAmount(c.total_return))),
      all: worst.map((c, i) => cycleEntry(c, i, signedAmount(c.total_return))),
    },
  ];
  if (rates.length > 0) {
    const entries = rates.map(rateEntry);
    strips.push({ key: 'rates', title: 'TOP ANN. RATE', note: 'closed options only · $/yr', noteTip: ANN_RATE_TIP, color: INTEREST, rows: entries.slice(0, 5), all: entries });
  }

  return (
    <div style={{ display: 'grid', gridTemplateColumns: `repeat(${strips.length}, minmax(0, 1fr))`, gap: 10 }}>
      {strips.map((s) => (
        <section key={s.key} aria-label={s.title} style={{ ...panelStyle, position: 'relative' }}>
          <div style={{ display: 'flex', alignItems: 'baseline', flexWrap: 'wrap', columnGap: 8, marginBottom: 6 }}>
            <button
              type="button"
              aria-haspopup="dialog"
              aria-expanded={open === s.key}
              title="Show all"
              onClick={() => setOpen(open === s.key ? null : s.key)}
              style={{ ...captionStyle, padding: 0, border: 'none', background: 'none', cursor: 'pointer', color: s.color }}
            >
              {s.title} ▾
            </button>
            {s.note && <StripNote text={s.note} tip={s.noteTip} />}
          </div>
          {s.rows.map((r, i) => (
            <button
              key={r.key}
              type="button"
              data-strip-row={s.key}
              aria-pressed={underlying === r.underlying}
              onClick={() => onToggleUnderlying(r.underlying)}
              style={{ ...stripRowStyle, fontWeight: i === 0 ? 700 : 400, background: underlying === r.underlying ? tint(s.color, 12) : 'transparent' }}
            >
              <span style={{ color: 'var(--text-body)', overflow: 'hidden', textOverflow: 'ellipsis', whiteSpace: 'nowrap' }}>{r.underlying}</span>
              <span style={{ color: r.color, whiteSpace: 'nowrap' }}>{r.text}</span>
            </button>
          ))}
          {open === s.key && <StripOverlay title={s.title} color={s.color} entries={s.all} onPick={onToggleUnderlying} onClose={close} />}
        </section>
      ))}
    </div>
  );
}
