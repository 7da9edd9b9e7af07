import { useEffect, useLayoutEffect, useRef, useState, type CSSProperties } from 'react';
import { api, type Account } from '../../api/api';
import { useSettings } from '../../app/settings/SettingsContext';
import { DARK_SURFACE_CLASS } from '../../app/theme/tokens';
import { secondaryButtonStyle, pageZoom } from '../../widgets/ConfirmPopover';
import { tint } from '../../lib/format';
import { briefRunBody, runErrorText } from './reportRules';

export interface GenerateReportPopoverProps {
  /** The button that opened it: the popover hangs under it, and a click on it is no outside click. */
  anchor: HTMLElement;
  onClose: () => void;
  /** The start's answer ("started" or "already_running"). */
  onStarted: (answer: { status: string }) => void;
}

const WIDTH = 240;

function CheckRow({ label, checked, onClick }: { label: string; checked: boolean; onClick: () => void }) {
  return (
    <button
      type="button"
      role="menuitemcheckbox"
      aria-checked={checked}
      onClick={onClick}
      style={{
        display: 'flex',
        alignItems: 'center',
        gap: 8,
        width: '100%',
        padding: '5px 6px',
        border: 'none',
        borderRadius: 5,
        background: checked ? 'var(--accent-bg)' : 'transparent',
        color: checked ? 'var(--text-primary)' : 'var(--text-body)',
        fontSize: 12,
        textAlign: 'left',
        cursor: 'pointer',
      }}
    >
      <span
        aria-hidden="true"
        style={{
          width: 12,
          height: 12,
          flexShrink: 0,
          borderRadius: 3,
          border: `1px solid ${checked ? 'var(--accent)' : 'var(--border-muted)'}`,
          background: checked ? 'var(--accent)' : 'transparent',
          color: '#fff',
          fontSize: 9,
          lineHeight: '12px',
          textAlign: 'center',
        }}
      >
        {checked ? '✓' : ''}
      </span>
      <span style={{ minWidth: 0, overflow: 'hidden', textOverflow: 'ellipsis', whiteSpace: 'nowrap' }}>{label}</span>
    </button>
  );
}

const generateStyle: CSSProperties = {
  background: tint('var(--accent)', 20),
  border: `1px solid ${tint('var(--accent)', 45)}`,
  color: 'var(--accent-lit)',
  borderRadius: 5,
  padding: '4px 12px',
  fontSize: 11,
  fontWeight: 600,
  cursor: 'pointer',
};

/** Chooses the portfolios of a desk brief and starts it with the user's exit-rule settings. */
export function GenerateReportPopover({ anchor, onClose, onStarted }: GenerateReportPopoverProps) {
  const { settings } = useSettings();
  const boxRef = useRef<HTMLDivElement>(null);
  const [accounts, setAccounts] = useState<Account[]>([]);
  const [chosen, setChosen] = useState<string[]>([]);
  const [error, setError] = useState<string | null>(null);
  const [sending, setSending] = useState(false);
  const [top, setTop] = useState(0);
  const onCloseRef = useRef(onClose);
  useEffect(() => {
    onCloseRef.current = onClose;
  });

  useLayoutEffect(() => {
    setTop(anchor.getBoundingClientRect().bottom / pageZoom() + 8);
  }, [anchor]);

  useEffect(() => {
    let alive = true;
    api.accounts().then(
      (list) => alive && setAccounts(Array.isArray(list) ? list : []),
      () => alive && setAccounts([]),
    );
    return () => {
      alive = false;
    };
  }, []);

  useEffect(() => {
    const onMouseDown = (e: globalThis.MouseEvent) => {
      if (!(e.target instanceof Node)) return;
      if (boxRef.current?.contains(e.target) || anchor.contains(e.target)) return;
      onCloseRef.current();
    };
    document.addEventListener('mousedown', onMouseDown);
    return () => document.removeEventListener('mousedown', onMouseDown);
  }, [anchor]);

  const toggle = (number: string) => setChosen((c) => (c.includes(number) ? c.filter((n) => n !== number) : [...c, number]));

  const generate = async () => {
    setSending(true);
    setError(null);
    const body = briefRunBody(settings, chosen);
    try {
      const answer = await api.briefRun<{ status?: string } | null>(
        body.accounts,
        body.sections,
        body.roll_dte,
        body.put_close_target,
        body.floor_breach_threshold,
        body.tes_close_threshold,
        body.cc_above_cb_close_target,
        body.cc_below_cb_close_target,
        body.roll_captured_ceiling,
      );
      const status = answer?.status;
      if (status === 'started' || status === 'already_running') {
        onStarted({ status });
        return;
      }
      setError(`Unexpected answer: ${JSON.stringify(answer)}`);
    } catch (err) {
      setError(runErrorText(err instanceof Error ? err.message : String(err)));
    }
    setSending(false);
  };

  return (
    <div
      ref={boxRef}
      // Dark in every theme, as the other popovers.
      className={DARK_SURFACE_CLASS}
      role="dialog"
      aria-label="Generate Portfolio Report"
      style={{
        position: 'fixed',
        zIndex: 1000,
        top,
        right: 12,
        width: WIDTH,
        boxSizing: 'border-box',
        background: 'var(--popover-bg)',
        border: '1px solid var(--popover-border)',
        borderRadius: 8,
        padding: '12px 12px 10px',
        boxShadow: '0 10px 30px rgba(0, 0, 0, 0.45)',
        color: 'var(--text-primary)',
      }}
    >
      <div style={{ fontSize: 12, fontWeight: 600, marginBottom: 8 }}>Generate Portfolio Report</div>
      <CheckRow label="All Portfolios" checked={chosen.length === 0} onClick={() => setChosen([])} />
      <div style={{ borderTop: '1px solid var(--border)', margin: '6px 0' }} />
      <div style={{ maxHeight: 220, overflowY: 'auto' }}>
        {accounts.map((a) => (
          <CheckRow key={a.account_number} label={a.label || a.account_number} checked={chosen.includes(a.account_number)} onClick={() => toggle(a.account_number)} />
        ))}
      </div>
      {error && (
        <div
          role="alert"
          style={{
            marginTop: 8,
            padding: '6px 8px',
            borderRadius: 5,
            fontSize: 11,
            color: 'var(--color-negative)',
            background: tint('var(--color-negative)', 10),
            border: `1px solid ${tint('var(--color-negative)', 35)}`,
            overflowWrap: 'anywhere',
          }}
        >
          {error}
        </div>
      )}
      <div style={{ display: 'flex', justifyContent: 'flex-end', gap: 6, marginTop: 10 }}>
        <button type="button" style={secondaryButtonStyle} onClick={onClose}>
          Cancel
        </button>
        <button type="button" style={{ ...generateStyle, opacity: sending ? 0.6 : 1 }} disabled={sending} onClick={() => void generate()}>
          Generate
        </button>
      </div>
      <div style={{ marginTop: 10, fontSize: 10.5, lineHeight: 1.45, color: 'var(--text-dim)' }}>
        <div>Runs portfolio analysis — takes 1–3 min</div>
        <div style={{ marginTop: 2 }}>One report per portfolio per day — re-running overwrites today's file.</div>
      </div>
    </div>
  );
}
