import { useRef, useState, type CSSProperties, type MouseEvent, type RefObject } from 'react';
import { tint } from '../../lib/format';
import { DateRangeCalendar } from '../../widgets/DateRangeCalendar';
import { pageZoom } from '../../widgets/ConfirmPopover';
import { useDateRange } from '../selections/DateRangeContext';
import {
  UPTO_PRESETS,
  WINDOW_PRESETS,
  computeDateRange,
  shortDateLabel,
  ymd,
  type DatePreset,
} from '../selections/dateRange';
import { followPointer } from './pointerDrag';
import { ResizeGrip, flyoutStyle } from './SidebarParts';
import { sectionStyle, sectionTitleStyle } from './sidebarStyles';
import { usePressOutside } from './usePressOutside';

const PANEL_WIDTH = 240;
const PANEL_MIN_HEIGHT = 120;
const PANEL_MARGIN = 8;

/** The dates a preset covers today, as the panel shows them beside its label. */
export function presetDates(preset: DatePreset, today: Date): string {
  const r = computeDateRange(preset, today);
  if (preset === 'today') return shortDateLabel(ymd(today));
  if (!r.isWindow) return r.to ? shortDateLabel(r.to) : '';
  return r.from && r.to ? `${shortDateLabel(r.from)} – ${shortDateLabel(r.to)}` : '';
}

const triggerStyle: CSSProperties = {
  width: '100%',
  display: 'flex',
  alignItems: 'center',
  justifyContent: 'space-between',
  gap: 6,
  padding: '6px 9px',
  borderRadius: 7,
  border: '1px solid var(--border-muted)',
  background: 'var(--bg-elevated)',
  color: 'var(--text-primary)',
  fontSize: 12,
  cursor: 'pointer',
  fontFamily: 'inherit',
};

function presetStyle(selected: boolean): CSSProperties {
  return {
    width: '100%',
    display: 'flex',
    alignItems: 'baseline',
    justifyContent: 'space-between',
    gap: 8,
    padding: '4px 8px',
    border: 'none',
    borderRadius: 5,
    background: selected ? tint('var(--color-selection)', 16) : 'transparent',
    color: selected ? 'var(--text-primary)' : 'var(--text-body)',
    fontWeight: selected ? 600 : 400,
    fontSize: 12,
    cursor: 'pointer',
    textAlign: 'left',
    fontFamily: 'inherit',
  };
}

function GroupHeading({ title, subtitle }: { title: string; subtitle: string }) {
  return (
    <div style={{ padding: '8px 8px 4px' }}>
      <div style={{ fontSize: 10, fontWeight: 700, letterSpacing: '0.1em', color: 'var(--text-dim)' }}>{title}</div>
      <div style={{ fontSize: 10.5, color: 'var(--text-dim)' }}>{subtitle}</div>
    </div>
  );
}

/** The panel's height: free until the grip is first dragged, then between 120 px and the height it had then. */
function usePanelHeight(panel: RefObject<HTMLDivElement | null>) {
  const [height, setHeight] = useState<number | null>(null);
  const ceiling = useRef<number | null>(null);
  const startResize = (e: MouseEvent) => {
    const box = panel.current;
    if (!box) return;
    const startHeight = box.offsetHeight;
    ceiling.current ??= startHeight;
    const max = ceiling.current;
    followPointer(e, (_dx, dy) => setHeight(Math.min(max, Math.max(PANEL_MIN_HEIGHT, startHeight + dy))));
  };
  return { height, startResize };
}

/** The date range every page filters by: presets "up to" a day, fixed windows, or a custom range. */
export function DateRangeSection() {
  const { range, setPreset, setCustomRange } = useDateRange();
  const [open, setOpen] = useState(false);
  const button = useRef<HTMLButtonElement>(null);
  const panel = useRef<HTMLDivElement>(null);
  const { height, startResize } = usePanelHeight(panel);

  usePressOutside(open, [button, panel], () => setOpen(false));

  const choose = (preset: DatePreset) => {
    setPreset(range.preset === preset ? 'today' : preset);
    setOpen(false);
  };

  const today = new Date();
  const viewportHeight = window.innerHeight / pageZoom();
  const renderPresets = (presets: readonly DatePreset[]) =>
    presets.map((p) => {
      const r = computeDateRange(p, today);
      return (
        <button key={p} type="button" style={presetStyle(range.preset === p)} onClick={() => choose(p)}>
          <span>{r.label}</span>
          <span style={{ fontSize: 10.5, color: 'var(--text-dim)', whiteSpace: 'nowrap' }}>{presetDates(p, today)}</span>
        </button>
      );
    });

  return (
    <section style={sectionStyle} aria-label="Date range">
      <h3 style={sectionTitleStyle}>Date Range</h3>
      <button
        ref={button}
        type="button"
        aria-expanded={open}
        aria-haspopup="dialog"
        style={triggerStyle}
        onClick={() => setOpen((o) => !o)}
      >
        <span style={{ overflow: 'hidden', textOverflow: 'ellipsis', whiteSpace: 'nowrap' }}>{range.label}</span>
        <span aria-hidden="true" style={{ color: 'var(--text-dim)', fontSize: 10 }}>
          {open ? '▴' : '▾'}
        </span>
      </button>
      {open && (
        <div
          ref={panel}
          role="dialog"
          aria-label="Date range"
          style={{
            ...flyoutStyle({ top: PANEL_MARGIN }, PANEL_WIDTH, viewportHeight - 2 * PANEL_MARGIN),
            height: height ?? undefined,
            display: 'flex',
            flexDirection: 'column',
          }}
        >
          <div style={{ flex: 1, minHeight: 0, overflowY: 'auto', padding: '4px 4px 8px' }}>
            <GroupHeading title="TIMEFRAME" subtitle="Up To" />
            {renderPresets(UPTO_PRESETS)}
            <GroupHeading title="DATE RANGE" subtitle="Scoped to a fixed start & end" />
            {renderPresets(WINDOW_PRESETS)}
            <div style={{ padding: '10px 8px 4px', fontSize: 10, fontWeight: 700, letterSpacing: '0.1em', color: 'var(--text-dim)' }}>
              CUSTOM
            </div>
            <div style={{ display: 'flex', justifyContent: 'center' }}>
              <DateRangeCalendar
                initialFrom={range.preset === 'custom' ? range.from : null}
                initialTo={range.preset === 'custom' ? range.to : null}
                onApply={(from, to) => {
                  setCustomRange(from, to);
                  setOpen(false);
                }}
                onClear={() => setPreset('today')}
              />
            </div>
          </div>
          <ResizeGrip label="Resize the panel" onPress={startResize} />
        </div>
      )}
    </section>
  );
}
