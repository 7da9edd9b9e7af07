// The three screen views: one frame (description, last run, run control, Tradier banner, the
// result table, the no-broker state) with each screen's own run confirmation.

import { useMemo, type CSSProperties, type ReactNode } from 'react';
import { api } from '../../api/api';
import { useSettingsDrawer } from '../../app/settings/SettingsDrawerContext';
import { formatTimeAgo, tint } from '../../lib/format';
import { ConfirmPopover, type PopoverAnchor } from '../../widgets/ConfirmPopover';
import { ParamSection, useStoredParams } from './ParamSection';
import { RadarNoBrokerState } from './RadarNoBrokerState';
import { RunButton } from './RunButton';
import { runOutcome } from './runProgress';
import {
  CC_BUY_WRITE_FIELDS,
  CC_OWNED_FIELDS,
  ccDefaults,
  LONG_CALL_DEFAULTS,
  LONG_CALL_FIELDS,
  PARAM_KEYS,
  PUT_CORE_DEFAULTS,
  PUT_EDGE_DEFAULTS,
  PUT_FIELDS,
  putRunBody,
  storeParams,
  type ParamObject,
  type PutRunAction,
} from './runParams';
import type { RunSlot } from './useRunSlot';
import type { CcMode } from './watchlists';

const CONFIRM_WIDTH = 390;
const SCAN = 'var(--color-scan-accent)';

const bodyText: CSSProperties = { fontSize: 11, color: 'var(--text-muted)', lineHeight: 1.5 };
const warningBox: CSSProperties = {
  marginTop: 8,
  padding: '6px 9px',
  borderRadius: 5,
  fontSize: 11,
  lineHeight: 1.45,
  color: 'var(--color-warning)',
  background: tint('var(--color-warning)', 10),
  border: '1px solid color-mix(in srgb, var(--color-warning) 35%, transparent)',
};

export interface ScreenFrameProps {
  left?: ReactNode;
  description: string;
  lastRun: string | null;
  running: boolean;
  control: ReactNode;
  banner?: ReactNode;
  table: ReactNode;
  noBroker: boolean;
  /** The output of the last run, for how it ended. */
  lines: readonly string[];
}

function ScreenFrame({ left, description, lastRun, running, control, banner, table, noBroker, lines }: ScreenFrameProps) {
  const outcome = running ? null : runOutcome(lines);
  return (
    <div style={{ display: 'flex', flexDirection: 'column', gap: 12 }}>
      <div style={{ display: 'flex', alignItems: 'center', gap: 12, minHeight: 30 }}>
        {left}
        <div style={{ flex: 1, minWidth: 0, fontSize: 12, color: 'var(--text-muted)' }}>{description}</div>
        {!running && lastRun && (
          <span style={{ fontSize: 11, color: 'var(--text-dim)', whiteSpace: 'nowrap' }} data-testid="last-run">
            Last run {formatTimeAgo(lastRun)}
          </span>
        )}
        {control}
      </div>
      {outcome && (
        <div
          data-testid="last-outcome"
          style={{ fontSize: 11, lineHeight: 1.45, color: outcome.problem ? 'var(--color-warning)' : 'var(--text-dim)', overflowWrap: 'anywhere' }}
        >
          {outcome.problem ? '⚠ ' : ''}Last run: {outcome.text}
        </div>
      )}
      {banner}
      {table}
      {noBroker && <RadarNoBrokerState />}
    </div>
  );
}

/** The box shown while Tradier, which a screen needs, is not connected. */
export function TradierBanner({ heading, text }: { heading: string; text: string }) {
  const { openToSection } = useSettingsDrawer();
  return (
    <div
      role="note"
      style={{
        padding: '10px 14px',
        borderRadius: 8,
        background: tint('var(--color-warning)', 8),
        border: '1px solid color-mix(in srgb, var(--color-warning) 30%, transparent)',
      }}
    >
      <div style={{ fontSize: 12, fontWeight: 600, color: 'var(--color-warning)', marginBottom: 3 }}>{heading}</div>
      <div style={{ fontSize: 12, color: 'var(--text-muted)', lineHeight: 1.5 }}>
        Connect your Tradier account in{' '}
        <button
          type="button"
          onClick={() => openToSection('Connections')}
          style={{ background: 'none', border: 'none', padding: 0, color: 'var(--accent-lit)', cursor: 'pointer', fontSize: 12, textDecoration: 'underline' }}
        >
          Settings → Tradier Token
        </button>{' '}
        {text}
      </div>
    </div>
  );
}

interface ViewBase {
  slot: RunSlot;
  noBroker: boolean;
  table: ReactNode;
}

export interface PutScreenViewProps extends ViewBase {
  tradierConnected: boolean;
  lastRun: string | null;
  core: ParamObject;
  edge: ParamObject;
  setCore: (p: ParamObject) => void;
  setEdge: (p: ParamObject) => void;
}

export function PutScreenView({ slot, noBroker, table, tradierConnected, lastRun, core, edge, setCore, setEdge }: PutScreenViewProps) {
  const run = (action: PutRunAction) => {
    storeParams(PARAM_KEYS.putCore, core);
    storeParams(PARAM_KEYS.putEdge, edge);
    void slot.start(() => api.braskRun<{ status?: string }>(putRunBody(action, core, edge)));
  };
  const confirm = (anchor: PopoverAnchor, close: () => void) => (
    <ConfirmPopover
      anchor={anchor}
      width={CONFIRM_WIDTH}
      title="Run a New Put Screen?"
      onClose={close}
      actions={(['Core', 'Edge', 'Both'] as const).map((action) => ({ label: action, color: SCAN, onConfirm: () => run(action) }))}
    >
      <div style={bodyText}>
        Takes approximately <b>10–20 minutes</b> while Radar evaluates hundreds of tickers across multiple expirations.
      </div>
      <div style={warningBox}>
        ⚠️ Put Screen results may change once the report finishes. Save any picks you want to keep to a watchlist before running.
      </div>
      <ParamSection title="Core Parameters" fields={PUT_FIELDS} params={core} defaults={PUT_CORE_DEFAULTS} onChange={setCore} onReset={() => setCore({ ...PUT_CORE_DEFAULTS })} />
      <ParamSection title="Edge Parameters" fields={PUT_FIELDS} params={edge} defaults={PUT_EDGE_DEFAULTS} onChange={setEdge} onReset={() => setEdge({ ...PUT_EDGE_DEFAULTS })} />
    </ConfirmPopover>
  );
  return (
    <ScreenFrame
      description="Click a row to see put recommendations"
      lastRun={slot.endedAt ?? lastRun}
      running={slot.running}
      lines={slot.lines}
      control={<RunButton kind="put" slot={slot} disabled={!tradierConnected} indicatorColor="var(--color-positive)" confirm={confirm} />}
      banner={
        !tradierConnected && (
          <TradierBanner
            heading="Tradier API required"
            text="to run the Put Screen. Tradier provides live options chains used to score and rank put candidates."
          />
        )
      }
      table={table}
      noBroker={noBroker}
    />
  );
}

const CC_MODES: readonly { mode: CcMode; label: string; tooltip: string }[] = [
  { mode: 'owned', label: 'Owned', tooltip: 'Covered calls scored against your existing equity and long call positions' },
  {
    mode: 'buy_write',
    label: 'Buy-Write',
    tooltip: 'Lightweight candidates for tickers that passed the latest Long Call screen — not necessarily owned',
  },
];

function CcModeSwitch({ mode, onChange }: { mode: CcMode; onChange: (m: CcMode) => void }) {
  return (
    <div role="group" aria-label="Covered call mode" style={{ display: 'inline-flex', border: '1px solid var(--border-muted)', borderRadius: 6, overflow: 'hidden', flex: 'none' }}>
      {CC_MODES.map((m) => {
        const on = m.mode === mode;
        return (
          <button
            key={m.mode}
            type="button"
            title={m.tooltip}
            aria-pressed={on}
            onClick={() => onChange(m.mode)}
            style={{
              background: on ? SCAN : 'transparent',
              color: on ? '#ffffff' : 'var(--text-muted)',
              border: 'none',
              padding: '4px 12px',
              fontSize: 11,
              fontWeight: 600,
              cursor: 'pointer',
            }}
          >
            {m.label}
          </button>
        );
      })}
    </div>
  );
}

export interface CoveredCallViewProps extends ViewBase {
  mode: CcMode;
  setMode: (m: CcMode) => void;
}

export function CoveredCallView({ slot, noBroker, table, mode, setMode }: CoveredCallViewProps) {
  const owned = mode === 'owned';
  const defaults = useMemo(() => ccDefaults(mode, slot.defaults), [mode, slot.defaults]);
  const { params, change, reset } = useStoredParams(owned ? PARAM_KEYS.ccOwned : PARAM_KEYS.ccBuyWrite, defaults);
  const confirm = (anchor: PopoverAnchor, close: () => void) => (
    <ConfirmPopover
      anchor={anchor}
      width={CONFIRM_WIDTH}
      title={`Run Covered Call Screen — ${owned ? 'Owned' : 'Buy-Write'}?`}
      confirmLabel="Run Scan"
      confirmColor={SCAN}
      onConfirm={() => void slot.start(() => api.ccRadarRun<{ status?: string }>(mode, params))}
      onClose={close}
    >
      <div style={bodyText}>
        {owned
          ? 'Scans equity and long call positions for covered call opportunities. ~1–2 min.'
          : 'Scans tickers that passed the latest Long Call screen for covered-call-eligible calls. No cost-basis yield — you may not own these yet.'}
        {' Switch modes from the Owned/Buy-Write toggle above the results table.'}
      </div>
      <ParamSection
        title="Parameters"
        fields={owned ? CC_OWNED_FIELDS : CC_BUY_WRITE_FIELDS}
        params={params}
        defaults={defaults}
        onChange={change}
        onReset={reset}
      />
    </ConfirmPopover>
  );
  return (
    <ScreenFrame
      left={<CcModeSwitch mode={mode} onChange={setMode} />}
      description={
        owned
          ? 'Top covered call candidates across owned equity and long call positions'
          : 'Candidates for tickers that passed the latest Long Call screen'
      }
      lastRun={slot.endedAt ?? slot.lastCompleted}
      running={slot.running}
      lines={slot.lines}
      control={<RunButton kind="cc" slot={slot} indicatorColor="var(--color-positive)" confirm={confirm} />}
      table={table}
      noBroker={noBroker}
    />
  );
}

export interface LongCallViewProps extends ViewBase {
  tradierConnected: boolean;
  params: ParamObject;
  change: (p: ParamObject) => void;
  reset: () => void;
}

export function LongCallView({ slot, noBroker, table, tradierConnected, params, change, reset }: LongCallViewProps) {
  const confirm = (anchor: PopoverAnchor, close: () => void) => (
    <ConfirmPopover
      anchor={anchor}
      width={CONFIRM_WIDTH}
      title="Run Long Call Screen?"
      confirmLabel="Run Scan"
      confirmColor={SCAN}
      onConfirm={() => void slot.start(() => api.lcRadarRun<{ status?: string }>(params))}
      onClose={close}
    >
      <div style={bodyText}>
        Scans the broad market (<b>S&amp;P 500 + Nasdaq 100 + Russell 2000</b>) for deep ITM LEAPS calls suitable as PMCC long legs.
      </div>
      <div style={warningBox}>
        ⚠️ Takes approximately <b>10–20 minutes</b> to complete. Existing results will be replaced.
      </div>
      <ParamSection title="Parameters" fields={LONG_CALL_FIELDS} params={params} defaults={LONG_CALL_DEFAULTS} onChange={change} onReset={reset} />
    </ConfirmPopover>
  );
  return (
    <ScreenFrame
      description="Deep ITM LEAPS calls (δ ≥ 0.82, intrinsic ≥ 85%) for diagonal spread / PMCC long legs"
      lastRun={slot.endedAt ?? slot.lastCompleted}
      running={slot.running}
      lines={slot.lines}
      control={<RunButton kind="lc" slot={slot} disabled={!tradierConnected} indicatorColor="var(--color-warning)" confirm={confirm} />}
      banner={
        !tradierConnected && (
          <TradierBanner
            heading="Tradier API required"
            text="to run the Long Call Screen. Tradier provides live options chains used to find deep ITM LEAPS calls for diagonal spreads and PMCC long legs."
          />
        )
      }
      table={table}
      noBroker={noBroker}
    />
  );
}
