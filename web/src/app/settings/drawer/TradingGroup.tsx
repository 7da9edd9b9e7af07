// The Trading group: polling and calculation choices, the strategies (books) of the current
// account, the exit formula's thresholds and the report's optional sections.

import { useCallback, useMemo, useState } from 'react';
import { api } from '../../../api/api';
import { usePolling } from '../../../api/polling';
import { BOOK_COLORS, nextBookColor } from '../../../lib/bookColors';
import { useAccounts } from '../../selections/AccountContext';
import { useBook } from '../../selections/BookContext';
import { useSettings } from '../SettingsContext';
import { DEFAULT_SETTINGS, type BriefSections, type CostBasisMethod } from '../settings';
import { asBooks, type Book } from '../../sidebar/StrategiesSection';
import { Button, ErrorLine, Field, OptionRow, Section, hintStyle, inputStyle } from './parts';
import { Slider } from './Slider';
import { messageOf } from './request';

const COLOR = '#f59e0b';

function DataSection() {
  const { settings, set } = useSettings();
  return (
    <Section title="Data & Calculations" color={COLOR}>
      <Field
        label="Refresh Interval"
        hint="How often the app polls the API for updated data. Lower values mean fresher data but more server load. Does not refresh underlying or option prices — use Sync for that."
      >
        <OptionRow
          options={[
            { value: 30, label: '30s' },
            { value: 60, label: '1 min' },
            { value: 120, label: '2 min' },
            { value: 300, label: '5 min' },
          ]}
          value={settings.pollInterval}
          onChange={(v) => set('pollInterval', v)}
        />
      </Field>
      <Field label="Cost Basis Method" hint="Controls how cost basis is calculated and displayed on the Dashboard and Intel pages.">
        <OptionRow<CostBasisMethod>
          options={[
            { value: 'trade_history', label: 'Net Invested', sub: 'Cash in/out ÷ shares' },
            { value: 'wheel', label: 'Wheel Basis', sub: 'Assignment − premium' },
            { value: 'share_cost', label: 'Share Cost', sub: 'Shares only, no premium' },
          ]}
          value={settings.costBasisMethod}
          onChange={(v) => set('costBasisMethod', v)}
        />
        <p style={{ ...hintStyle, margin: '8px 0 0' }}>
          <b>Net Invested</b> divides all cash paid and received for the symbol (shares and options) by the shares held.{' '}
          <b>Wheel Basis</b> starts from the assignment price and subtracts the premium collected on the cycle.{' '}
          <b>Share Cost</b> is what the shares cost, with no premium counted.
        </p>
      </Field>
      <Field label="Earnings Alert Window" hint="How far ahead the Dashboard's Earnings Alerts panel looks for earnings of your symbols.">
        <OptionRow
          options={[7, 14, 21, 30].map((d) => ({ value: d, label: `${d} days` }))}
          value={settings.earningsAlertDays}
          onChange={(v) => set('earningsAlertDays', v)}
        />
      </Field>
      <Field label="Expiring Soon Window" hint="Options within this many days of expiry show in the Dashboard's Expiring Soon panel.">
        <Slider
          label="Expiring Soon Window"
          min={1}
          max={21}
          step={1}
          suffix="d"
          resetTo={7}
          value={settings.expiringDte}
          onChange={(v) => set('expiringDte', v)}
        />
      </Field>
    </Section>
  );
}

function taggedText(n: number): string {
  return n === 1 ? `${n} trade is tagged with this strategy.` : `${n} trades are tagged with this strategy.`;
}

function BookRow({ book, onChanged }: { book: Book; onChanged: (what: string, run: () => Promise<unknown>) => void }) {
  const [palette, setPalette] = useState(false);
  const [renaming, setRenaming] = useState(false);
  const [name, setName] = useState(book.name);
  const [confirming, setConfirming] = useState(false);
  const trades = book.trade_count ?? 0;
  const color = book.color || 'var(--text-faint)';

  const finishRename = (save: boolean) => {
    setRenaming(false);
    const trimmed = name.trim();
    if (save && trimmed !== '' && trimmed !== book.name) onChanged('Rename', () => api.renameBook(book.id, trimmed));
    else setName(book.name);
  };

  return (
    <div data-testid={`strategy-${book.id}`} style={{ padding: '5px 0', borderBottom: '1px solid var(--border-sub)' }}>
      <div style={{ display: 'flex', alignItems: 'center', gap: 8 }}>
        <button
          type="button"
          title="Change color"
          aria-label={`Change color of ${book.name}`}
          onClick={() => setPalette(!palette)}
          style={{ width: 12, height: 12, borderRadius: '50%', border: 'none', padding: 0, background: color, cursor: 'pointer', flexShrink: 0 }}
        />
        {renaming ? (
          <input
            autoFocus
            aria-label={`Name of ${book.name}`}
            value={name}
            onChange={(e) => setName(e.target.value)}
            onBlur={() => finishRename(true)}
            onKeyDown={(e) => {
              if (e.key === 'Enter') finishRename(true);
              if (e.key === 'Escape') {
                e.preventDefault();
                finishRename(false);
              }
            }}
            style={{ ...inputStyle, padding: '3px 6px' }}
          />
        ) : (
          <span
            title="Click to rename"
            onClick={() => setRenaming(true)}
            style={{ flex: 1, minWidth: 0, fontSize: 12, color: 'var(--text-primary)', cursor: 'text', overflow: 'hidden', textOverflow: 'ellipsis', whiteSpace: 'nowrap' }}
          >
            {book.name}
          </span>
        )}
        <span style={{ ...hintStyle, flexShrink: 0 }}>{trades === 1 ? '1 trade' : `${trades} trades`}</span>
        <button
          type="button"
          title="Delete strategy"
          aria-label={`Delete ${book.name}`}
          onClick={() => setConfirming(true)}
          style={{ border: 'none', background: 'transparent', color: 'var(--text-dim)', cursor: 'pointer', fontSize: 14, padding: '0 2px' }}
        >
          ×
        </button>
      </div>
      {palette && (
        <div role="listbox" aria-label={`Colors for ${book.name}`} style={{ display: 'flex', gap: 6, padding: '6px 0 2px 20px' }}>
          {BOOK_COLORS.map((c) => (
            <button
              key={c}
              type="button"
              role="option"
              aria-selected={c === book.color}
              aria-label={c}
              onClick={() => {
                setPalette(false);
                onChanged('Recolor', () => api.recolorBook(book.id, c));
              }}
              style={{
                width: 16,
                height: 16,
                borderRadius: '50%',
                padding: 0,
                border: c === book.color ? '2px solid var(--text-primary)' : '2px solid transparent',
                background: c,
                cursor: 'pointer',
              }}
            />
          ))}
        </div>
      )}
      {confirming && (
        <div role="alertdialog" aria-label={`Delete "${book.name}"?`} style={{ margin: '6px 0 2px 20px', padding: 8, borderRadius: 6, background: 'var(--bg-surface)', border: '1px solid var(--border-muted)' }}>
          <div style={{ fontSize: 12, fontWeight: 600, color: 'var(--text-primary)' }}>Delete "{book.name}"?</div>
          <div style={{ ...hintStyle, margin: '4px 0 8px' }}>
            {trades > 0
              ? `${taggedText(trades)} Positions assigned to it will become Unassigned. Trades themselves are preserved.`
              : 'No trades are tagged with this strategy.'}
          </div>
          <div style={{ display: 'flex', gap: 6 }}>
            <Button
              tone="danger"
              onClick={() => {
                setConfirming(false);
                onChanged('Delete', () => api.deleteBook(book.id));
              }}
            >
              Delete
            </Button>
            <Button onClick={() => setConfirming(false)}>Cancel</Button>
          </div>
        </div>
      )}
    </div>
  );
}

function StrategiesEditor({ account }: { account: string }) {
  const { booksVersion, bumpBooksVersion, bookId, setBookId } = useBook();
  const fetcher = useCallback(() => api.books<Book[]>(account), [account]);
  const { data } = usePolling(fetcher, { cacheKey: `books:${account}:v${booksVersion}` });
  const books = useMemo(() => asBooks(data), [data]);
  const [name, setName] = useState('');
  const [error, setError] = useState<string | null>(null);

  const change = (what: string, run: () => Promise<unknown>) => {
    setError(null);
    void run()
      .catch((err: unknown) => setError(`${what} failed: ${messageOf(err)}`))
      .finally(bumpBooksVersion);
  };

  const add = () => {
    const trimmed = name.trim();
    if (trimmed === '') return;
    setName('');
    change('Create', () => api.createBook({ account, name: trimmed, color: nextBookColor(books ?? []) }));
  };

  return (
    <Section title="Strategies" color={COLOR}>
      <p style={{ ...hintStyle, margin: '0 0 8px' }}>
        Strategies tag trades and positions so you can filter performance by strategy across the app. The same list powers the sidebar selector.
      </p>
      {books && books.length === 0 && <div style={hintStyle}>No strategies yet — add one below.</div>}
      {books?.map((b) => (
        <BookRow
          key={`${b.id}:${b.name}`}
          book={b}
          onChanged={(what, run) =>
            change(what, async () => {
              await run();
              if (what === 'Delete' && bookId === b.id) setBookId(null);
            })
          }
        />
      ))}
      <div style={{ display: 'flex', gap: 6, marginTop: 8 }}>
        <input
          aria-label="New strategy name"
          placeholder="New strategy name"
          value={name}
          onChange={(e) => setName(e.target.value)}
          onKeyDown={(e) => {
            if (e.key === 'Enter') add();
          }}
          style={inputStyle}
        />
        <Button disabled={name.trim() === ''} onClick={add}>
          + Add
        </Button>
      </div>
      <ErrorLine text={error} />
    </Section>
  );
}

type NumberKey = 'rollCapturedCeiling' | 'putCloseTarget' | 'ccAboveCbCloseTarget' | 'ccBelowCbCloseTarget' | 'tesCloseThreshold' | 'floorBreachThreshold';

interface ThresholdSlider {
  label: string;
  key: NumberKey;
  min: number;
  max: number;
  step: number;
  suffix: string;
  hint: string;
}

const SLIDERS: ThresholdSlider[] = [
  {
    label: 'Roll Captured Ceiling',
    key: 'rollCapturedCeiling',
    min: 30,
    max: 70,
    step: 5,
    suffix: '%',
    hint: 'Above this share of premium captured, a roll is no longer advised: the option is closed or held instead.',
  },
  {
    label: 'Short Put Close Target',
    key: 'putCloseTarget',
    min: 40,
    max: 85,
    step: 1,
    suffix: '%',
    hint: 'Premium captured at which a short put is closed; adjusted by ±10% by the size of the premium.',
  },
  {
    label: 'CC Above Cost Basis Target',
    key: 'ccAboveCbCloseTarget',
    min: 60,
    max: 92,
    step: 1,
    suffix: '%',
    hint: 'Close target of a covered call struck above cost basis. It rises with DTE: +12 points at 45 DTE or more, +7 at 28, +3 at 14, none below 14.',
  },
  {
    label: 'CC Below Cost Basis Target',
    key: 'ccBelowCbCloseTarget',
    min: 50,
    max: 85,
    step: 1,
    suffix: '%',
    hint: 'Close target of a covered call struck below cost basis: such a call is closed earlier.',
  },
  {
    label: 'TES Close Threshold',
    key: 'tesCloseThreshold',
    min: 0.5,
    max: 3,
    step: 0.1,
    suffix: '',
    hint: 'TES is % premium captured ÷ % time elapsed. Between 50% captured and the close target, a TES above this threshold closes early.',
  },
  {
    label: 'Floor Breach Threshold',
    key: 'floorBreachThreshold',
    min: 10,
    max: 40,
    step: 5,
    suffix: '%',
    hint: 'When less than this share of the premium remains, every other rule is overridden by a forced close.',
  },
];

const EXIT_KEYS = ['rollDte', 'rollCapturedCeiling', 'putCloseTarget', 'floorBreachThreshold', 'tesCloseThreshold', 'ccAboveCbCloseTarget', 'ccBelowCbCloseTarget'] as const;

function ExitFormulaSection() {
  const { settings, set } = useSettings();
  return (
    <Section
      title="Exit Formula"
      color={COLOR}
      action={
        <Button
          style={{ padding: '2px 8px', fontSize: 10.5 }}
          onClick={() => {
            for (const key of EXIT_KEYS) set(key, DEFAULT_SETTINGS[key]);
          }}
        >
          Reset to defaults
        </Button>
      }
    >
      <Field label="Roll DTE Threshold" hint="A short option with fewer days to expiry than this is flagged for a roll.">
        <OptionRow
          options={[7, 14, 21, 28].map((d) => ({ value: d, label: `${d} DTE` }))}
          value={settings.rollDte}
          onChange={(v) => set('rollDte', v)}
        />
      </Field>
      {SLIDERS.map((s) => (
        <Field key={s.key} label={s.label} hint={s.hint}>
          <Slider
            label={s.label}
            min={s.min}
            max={s.max}
            step={s.step}
            suffix={s.suffix}
            resetTo={DEFAULT_SETTINGS[s.key]}
            value={settings[s.key]}
            onChange={(v) => set(s.key, v)}
          />
        </Field>
      ))}
    </Section>
  );
}

const REPORT_SECTIONS: Array<{ key: keyof BriefSections; label: string; sub: string }> = [
  { key: 'signalSummary', label: 'Signal Summary', sub: 'CLOSE / ROLL / Accept Assignment by exit signal' },
  { key: 'allPositions', label: 'All Positions', sub: 'Full position table with action labels' },
  { key: 'pnlByUnderlying', label: 'P&L by Underlying', sub: 'Net P&L breakdown per symbol' },
  { key: 'sectorDistribution', label: 'Sector Distribution', sub: 'Exposure by sector + overweight flags' },
  { key: 'braskStatus', label: 'Radar Status', sub: 'Watchlist summary and best score' },
];

function ReportSection() {
  const { settings, set } = useSettings();
  return (
    <Section title="Portfolio Report" color={COLOR}>
      <Field
        label="Report Sections"
        hint="Choose which optional sections appear in the generated Portfolio Report. Alerts, Actions, and Position/P&L summaries are always included."
      >
        {REPORT_SECTIONS.map((r) => {
          const on = settings.briefSections[r.key];
          return (
            <button
              key={r.key}
              type="button"
              role="switch"
              aria-checked={on}
              aria-label={r.label}
              onClick={() => set('briefSections', { ...settings.briefSections, [r.key]: !on })}
              style={{
                display: 'flex',
                alignItems: 'center',
                gap: 9,
                width: '100%',
                padding: '6px 8px',
                marginBottom: 4,
                borderRadius: 6,
                border: `1px solid ${on ? 'var(--accent)' : 'var(--border)'}`,
                background: on ? 'color-mix(in srgb, var(--accent) 10%, transparent)' : 'transparent',
                cursor: 'pointer',
                fontFamily: 'inherit',
                textAlign: 'left',
              }}
            >
              <span
                aria-hidden="true"
                style={{
                  width: 14,
                  height: 14,
                  borderRadius: 3,
                  border: `1px solid ${on ? 'var(--accent)' : 'var(--border-muted)'}`,
                  background: on ? 'var(--accent)' : 'transparent',
                  color: '#ffffff',
                  fontSize: 10,
                  lineHeight: '14px',
                  textAlign: 'center',
                  flexShrink: 0,
                }}
              >
                {on ? '✓' : ''}
              </span>
              <span style={{ display: 'flex', flexDirection: 'column' }}>
                <span style={{ fontSize: 12, color: 'var(--text-primary)', fontWeight: 600 }}>{r.label}</span>
                <span style={{ ...hintStyle, fontSize: 10.5 }}>{r.sub}</span>
              </span>
            </button>
          );
        })}
      </Field>
    </Section>
  );
}

export function TradingGroup() {
  const { current } = useAccounts();
  return (
    <div>
      <DataSection />
      {current && <StrategiesEditor account={current} />}
      <ExitFormulaSection />
      <ReportSection />
    </div>
  );
}
