// The building blocks of the settings drawer's groups: group header, section, field, option
// row, buttons and the two-step confirm button.

import { useId, useState, type CSSProperties, type ReactNode } from 'react';
import { tint } from '../../../lib/format';

export const GROUP_COLORS = {
  Connections: '#10b981',
  Intelligence: '#ec4899',
  Trading: '#f59e0b',
  Display: '#6366f1',
  Storage: '#8b5cf6',
  Sync: '#06b6d4',
  Mobile: '#f97316',
} as const;

export type GroupTitle = keyof typeof GROUP_COLORS;
export const GROUP_TITLES = Object.keys(GROUP_COLORS) as GroupTitle[];

export function Group({
  title,
  open,
  onToggle,
  children,
}: {
  title: GroupTitle;
  open: boolean;
  onToggle: () => void;
  children: ReactNode;
}) {
  const color = GROUP_COLORS[title];
  const bodyId = useId();
  return (
    <div data-group={title} style={{ marginBottom: 4 }}>
      <button
        type="button"
        aria-expanded={open}
        aria-controls={bodyId}
        onClick={onToggle}
        style={{
          display: 'flex',
          alignItems: 'center',
          gap: 8,
          width: '100%',
          padding: '10px 2px',
          border: 'none',
          background: 'transparent',
          cursor: 'pointer',
          fontFamily: 'inherit',
        }}
      >
        <span aria-hidden="true" style={{ width: 3, height: 14, borderRadius: 2, background: color, flexShrink: 0 }} />
        <span style={{ fontSize: 11, fontWeight: 800, letterSpacing: '0.12em', color }}>{title.toUpperCase()}</span>
        <span aria-hidden="true" style={{ flex: 1, height: 1, background: tint(color, 25) }} />
        <span
          aria-hidden="true"
          style={{ fontSize: 11, color, transform: open ? 'rotate(180deg)' : 'none', transition: 'transform 0.15s' }}
        >
          ▾
        </span>
      </button>
      {open && (
        <div id={bodyId} role="region" aria-label={title} style={{ padding: '4px 2px 12px' }}>
          {children}
        </div>
      )}
    </div>
  );
}

export function Section({
  title,
  color,
  action,
  children,
}: {
  title: string;
  color: string;
  action?: ReactNode;
  children: ReactNode;
}) {
  return (
    <section aria-label={title} style={{ marginBottom: 18 }}>
      <div
        style={{
          display: 'flex',
          alignItems: 'center',
          justifyContent: 'space-between',
          gap: 8,
          paddingBottom: 5,
          marginBottom: 10,
          borderBottom: `1px solid ${tint(color, 25)}`,
        }}
      >
        <h4 style={{ margin: 0, fontSize: 10, fontWeight: 700, letterSpacing: '0.10em', color, textTransform: 'uppercase' }}>
          {title}
        </h4>
        {action}
      </div>
      {children}
    </section>
  );
}

export function Field({ label, hint, children }: { label: string; hint?: ReactNode; children: ReactNode }) {
  return (
    <div role="group" aria-label={label} style={{ marginBottom: 14 }}>
      <div style={{ fontSize: 12, fontWeight: 600, color: 'var(--text-primary)', marginBottom: hint ? 2 : 6 }}>{label}</div>
      {hint && <div style={{ ...hintStyle, marginBottom: 7 }}>{hint}</div>}
      {children}
    </div>
  );
}

export interface OptionItem<T> {
  value: T;
  label: string;
  sub?: string;
  disabled?: boolean;
  title?: string;
}

/** Buttons side by side; the chosen one accent-tinted. */
export function OptionRow<T extends string | number>({
  options,
  value,
  onChange,
  disabled,
}: {
  options: ReadonlyArray<OptionItem<T>>;
  value: T | null;
  onChange: (value: T) => void;
  disabled?: boolean;
}) {
  return (
    <div style={{ display: 'flex', gap: 6 }}>
      {options.map((o) => {
        const chosen = o.value === value;
        const off = disabled || o.disabled;
        return (
          <button
            key={String(o.value)}
            type="button"
            aria-pressed={chosen}
            disabled={off}
            title={o.title}
            onClick={() => onChange(o.value)}
            style={{
              flex: 1,
              minWidth: 0,
              padding: o.sub ? '6px 4px' : '6px 4px',
              borderRadius: 6,
              border: `1px solid ${chosen ? 'var(--accent)' : 'var(--border-muted)'}`,
              background: chosen ? tint('var(--accent)', 16) : 'var(--bg-elevated)',
              color: chosen ? 'var(--text-primary)' : 'var(--text-body)',
              cursor: off ? 'default' : 'pointer',
              opacity: off ? 0.45 : 1,
              fontFamily: 'inherit',
              display: 'flex',
              flexDirection: 'column',
              alignItems: 'center',
              gap: 2,
            }}
          >
            <span style={{ fontSize: 11.5, fontWeight: 600 }}>{o.label}</span>
            {o.sub && <span style={{ fontSize: 9.5, color: 'var(--text-dim)' }}>{o.sub}</span>}
          </button>
        );
      })}
    </div>
  );
}

export const hintStyle: CSSProperties = { fontSize: 11, color: 'var(--text-dim)', lineHeight: 1.45 };

export const errorStyle: CSSProperties = { fontSize: 11, color: 'var(--color-negative-soft)', lineHeight: 1.4, marginTop: 6 };

/** A failure in the card or row that made the request; nothing without a text. */
export function ErrorLine({ text }: { text: string | null }) {
  if (!text) return null;
  return (
    <div role="alert" style={errorStyle}>
      {text}
    </div>
  );
}

export const okStyle: CSSProperties = { fontSize: 11, color: 'var(--color-positive-soft)', lineHeight: 1.4, marginTop: 6 };

export const inputStyle: CSSProperties = {
  width: '100%',
  boxSizing: 'border-box',
  minWidth: 0,
  background: 'var(--bg-base)',
  border: '1px solid var(--border-muted)',
  borderRadius: 6,
  color: 'var(--text-primary)',
  fontSize: 12,
  padding: '6px 8px',
  outline: 'none',
  fontFamily: 'inherit',
};

export const textAreaStyle: CSSProperties = { ...inputStyle, minHeight: 72, resize: 'vertical', lineHeight: 1.45 };

type Tone = 'primary' | 'plain' | 'danger';

export function buttonStyle(tone: Tone = 'plain', disabled = false): CSSProperties {
  const color =
    tone === 'primary' ? 'var(--accent)' : tone === 'danger' ? 'var(--color-negative)' : 'var(--border-muted)';
  return {
    padding: '5px 11px',
    borderRadius: 6,
    border: `1px solid ${tone === 'plain' ? color : tint(color, 60)}`,
    background: tone === 'plain' ? 'var(--bg-elevated)' : tint(color, tone === 'primary' ? 22 : 14),
    color: tone === 'danger' ? 'var(--color-negative-soft)' : 'var(--text-primary)',
    fontSize: 11.5,
    fontWeight: 600,
    cursor: disabled ? 'default' : 'pointer',
    opacity: disabled ? 0.45 : 1,
    fontFamily: 'inherit',
    whiteSpace: 'nowrap',
    flexShrink: 0,
  };
}

export function Button({
  children,
  onClick,
  disabled,
  tone,
  label,
  title,
  style,
}: {
  children: ReactNode;
  onClick: () => void;
  disabled?: boolean;
  tone?: Tone;
  label?: string;
  title?: string;
  style?: CSSProperties;
}) {
  return (
    <button
      type="button"
      aria-label={label}
      title={title}
      disabled={disabled}
      onClick={onClick}
      style={{ ...buttonStyle(tone, disabled), ...style }}
    >
      {children}
    </button>
  );
}

export function Badge({ children, color = 'var(--color-positive)' }: { children: ReactNode; color?: string }) {
  return (
    <span
      style={{
        fontSize: 9.5,
        fontWeight: 700,
        letterSpacing: '0.05em',
        padding: '2px 6px',
        borderRadius: 4,
        color,
        background: tint(color, 16),
        flexShrink: 0,
      }}
    >
      {children}
    </span>
  );
}

/**
 * A destructive button that asks once more in place: the first press shows "Confirm?", the
 * second runs the action; leaving the button cancels the question.
 */
export function TwoStepButton({
  label,
  busyLabel,
  busy,
  onConfirm,
}: {
  label: string;
  busyLabel: string;
  busy: boolean;
  onConfirm: () => void;
}) {
  const [asking, setAsking] = useState(false);
  return (
    <button
      type="button"
      disabled={busy}
      onMouseLeave={() => setAsking(false)}
      onBlur={() => setAsking(false)}
      onClick={() => {
        if (!asking) {
          setAsking(true);
          return;
        }
        setAsking(false);
        onConfirm();
      }}
      style={buttonStyle('danger', busy)}
    >
      {busy ? busyLabel : asking ? 'Confirm?' : label}
    </button>
  );
}

/** A card of the connections list: title, sub-title, the controls on the right, its body below. */
export function Card({
  title,
  sub,
  right,
  children,
}: {
  title: string;
  sub?: string;
  right: ReactNode;
  children?: ReactNode;
}) {
  return (
    <div
      role="group"
      aria-label={title}
      style={{
        border: '1px solid var(--border)',
        borderRadius: 8,
        background: 'var(--bg-surface)',
        padding: '9px 11px',
        marginBottom: 8,
      }}
    >
      <div style={{ display: 'flex', alignItems: 'center', gap: 8 }}>
        <div style={{ flex: 1, minWidth: 0 }}>
          <div style={{ fontSize: 12.5, fontWeight: 700, color: 'var(--text-primary)' }}>{title}</div>
          {sub && <div style={{ ...hintStyle, fontSize: 10.5 }}>{sub}</div>}
        </div>
        <div style={{ display: 'flex', alignItems: 'center', gap: 6, flexShrink: 0 }}>{right}</div>
      </div>
      {children}
    </div>
  );
}
