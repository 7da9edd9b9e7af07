import { useState, type CSSProperties, type MouseEvent, type ReactNode } from 'react';
import { ymd } from '../app/selections/dateRange';
import { tint } from '../lib/format';
import {
  WEEKDAYS,
  chipLabel,
  dayLook,
  initialMonth,
  initialSelection,
  monthCells,
  monthTitle,
  pressChip,
  pressDay,
  stepMonth,
  type DayLook,
  type Selection,
} from './calendar';

export interface DateRangeCalendarProps {
  initialFrom?: string | null;
  initialTo?: string | null;
  onApply: (from: string, to: string) => void;
  onClear: () => void;
}

const SELECTION = 'var(--color-selection)';

const FILL: Record<DayLook, string> = {
  edge: SELECTION,
  'preview-edge': tint(SELECTION, 55),
  inside: tint(SELECTION, 16),
  'preview-inside': tint(SELECTION, 9),
  none: 'transparent',
};

/**
 * Presses act on mouse-down and keep the focus where it is, so the calendar can sit inside a
 * popover without closing it. A keyboard press (a click with no pointer) works the same.
 */
function press(action: () => void) {
  return {
    onMouseDown: (e: MouseEvent) => {
      e.preventDefault();
      action();
    },
    onClick: (e: MouseEvent) => {
      if (e.detail === 0) action();
    },
  };
}

function PressButton({
  onPress,
  disabled,
  style,
  children,
  label,
}: {
  onPress: () => void;
  disabled?: boolean;
  style: CSSProperties;
  children: ReactNode;
  label?: string;
}) {
  return (
    <button type="button" disabled={disabled} aria-label={label} style={style} {...press(onPress)}>
      {children}
    </button>
  );
}

function chipStyle(active: boolean): CSSProperties {
  return {
    flex: 1,
    display: 'flex',
    flexDirection: 'column',
    alignItems: 'flex-start',
    gap: 2,
    padding: '5px 8px',
    borderRadius: 6,
    cursor: 'pointer',
    border: `1px solid ${active ? SELECTION : 'var(--border)'}`,
    background: active ? tint(SELECTION, 12) : 'var(--bg-elevated)',
    color: 'var(--text-primary)',
  };
}

const navStyle: CSSProperties = {
  background: 'transparent',
  border: 'none',
  color: 'var(--text-muted)',
  fontSize: 16,
  cursor: 'pointer',
  padding: '0 6px',
};

/** Picks a start and an end date on a month grid. */
export function DateRangeCalendar({ initialFrom, initialTo, onApply, onClear }: DateRangeCalendarProps) {
  const [month, setMonth] = useState(() => initialMonth(initialFrom, new Date()));
  const [sel, setSel] = useState<Selection>(() => initialSelection(initialFrom, initialTo));
  const [hover, setHover] = useState<string | null>(null);
  const today = ymd(new Date());
  const { blanks, days } = monthCells(month);
  const canApply = sel.start !== null && sel.end !== null;

  const dayStyle = (date: string): CSSProperties => {
    const look = dayLook(date, sel, hover);
    const edge = look === 'edge';
    return {
      height: 26,
      border: 'none',
      borderRadius: 4,
      cursor: 'pointer',
      fontSize: 11,
      background: FILL[look],
      color: edge ? '#ffffff' : date === today ? SELECTION : 'var(--text-muted)',
      fontWeight: edge || date === today ? 700 : 400,
    };
  };

  return (
    <div style={{ width: 232, userSelect: 'none' }} onMouseLeave={() => setHover(null)}>
      <div style={{ display: 'flex', gap: 6, marginBottom: 8 }}>
        {(['start', 'end'] as const).map((chip) => (
          <PressButton key={chip} style={chipStyle(sel.phase === chip)} onPress={() => setSel((s) => pressChip(s, chip))}>
            <span style={{ fontSize: 9, letterSpacing: '0.08em', color: 'var(--text-dim)' }}>
              {chip === 'start' ? 'START' : 'END'}
            </span>
            <span style={{ fontSize: 12, fontWeight: 600 }}>{chipLabel(chip === 'start' ? sel.start : sel.end)}</span>
          </PressButton>
        ))}
      </div>
      <div style={{ display: 'flex', alignItems: 'center', justifyContent: 'space-between', marginBottom: 4 }}>
        <PressButton label="Previous month" style={navStyle} onPress={() => setMonth((m) => stepMonth(m, -1))}>
          ‹
        </PressButton>
        <span style={{ fontSize: 12, fontWeight: 600, color: 'var(--text-primary)' }}>{monthTitle(month)}</span>
        <PressButton label="Next month" style={navStyle} onPress={() => setMonth((m) => stepMonth(m, 1))}>
          ›
        </PressButton>
      </div>
      <div role="grid" style={{ display: 'grid', gridTemplateColumns: 'repeat(7, 1fr)', gap: 2 }}>
        {WEEKDAYS.map((w) => (
          <span key={w} style={{ fontSize: 9, textAlign: 'center', color: 'var(--text-dim)', padding: '2px 0' }}>
            {w}
          </span>
        ))}
        {Array.from({ length: blanks }, (_, i) => (
          <span key={`blank-${i}`} />
        ))}
        {days.map((date) => (
          <button
            key={date}
            type="button"
            data-date={date}
            style={dayStyle(date)}
            onMouseEnter={() => setHover(date)}
            {...press(() => setSel((s) => pressDay(s, date)))}
          >
            {Number(date.slice(8, 10))}
          </button>
        ))}
      </div>
      <div style={{ display: 'flex', justifyContent: 'flex-end', gap: 6, marginTop: 10 }}>
        <PressButton
          style={{
            background: 'transparent',
            border: '1px solid var(--border-muted)',
            color: 'var(--text-muted)',
            borderRadius: 5,
            padding: '4px 10px',
            fontSize: 11,
            cursor: 'pointer',
          }}
          onPress={() => {
            setSel({ start: null, end: null, phase: 'start' });
            onClear();
          }}
        >
          Clear
        </PressButton>
        <PressButton
          disabled={!canApply}
          style={{
            background: canApply ? SELECTION : 'var(--bg-elevated)',
            border: 'none',
            color: canApply ? '#ffffff' : 'var(--text-faint)',
            borderRadius: 5,
            padding: '4px 12px',
            fontSize: 11,
            fontWeight: 600,
            cursor: canApply ? 'pointer' : 'default',
          }}
          onPress={() => {
            if (sel.start && sel.end) onApply(sel.start, sel.end);
          }}
        >
          Apply
        </PressButton>
      </div>
    </div>
  );
}
