import { useCallback, useState, type CSSProperties } from 'react';
import { differsFromDefaults, loadStoredParams, shownValue, storeParams, typedValue, type ParamField, type ParamObject } from './runParams';

const fieldBox: CSSProperties = {
  display: 'flex',
  alignItems: 'center',
  gap: 4,
  background: 'var(--bg-base)',
  border: '1px solid var(--border-muted)',
  borderRadius: 5,
  padding: '3px 6px',
};

const inputStyle: CSSProperties = {
  flex: 1,
  minWidth: 0,
  width: '100%',
  background: 'transparent',
  border: 'none',
  outline: 'none',
  color: 'var(--text-primary)',
  fontSize: 12,
  fontVariantNumeric: 'tabular-nums',
};

const PREFIX: Partial<Record<ParamField['kind'], string>> = { dollars: '$' };
const SUFFIX: Partial<Record<ParamField['kind'], string>> = { days: 'd', percent: '%', percentAsIs: '%' };

function NumberField({ field, value, onChange }: { field: ParamField; value: unknown; onChange: (v: number) => void }) {
  // The typed text is shown while the field has focus, so a half-typed "-" or "0." stays as typed.
  const [draft, setDraft] = useState<string | null>(null);
  return (
    <label style={{ display: 'block' }}>
      <div style={{ fontSize: 9, letterSpacing: 0.6, textTransform: 'uppercase', color: 'var(--text-dim)', marginBottom: 3 }}>{field.label}</div>
      <div style={fieldBox}>
        {PREFIX[field.kind] && <span style={{ fontSize: 11, color: 'var(--text-dim)' }}>{PREFIX[field.kind]}</span>}
        <input
          type="number"
          aria-label={field.label}
          step={field.step}
          min={field.min}
          value={draft ?? shownValue(field.kind, value)}
          onChange={(e) => {
            setDraft(e.target.value);
            const next = typedValue(field.kind, e.target.value);
            if (next !== null) onChange(next);
          }}
          onBlur={() => setDraft(null)}
          style={inputStyle}
        />
        {SUFFIX[field.kind] && <span style={{ fontSize: 11, color: 'var(--text-dim)' }}>{SUFFIX[field.kind]}</span>}
      </div>
    </label>
  );
}

export interface ParamSectionProps {
  title: string;
  fields: readonly ParamField[];
  params: ParamObject;
  defaults: ParamObject;
  onChange: (next: ParamObject) => void;
  onReset: () => void;
}

/** A collapsible block of a run's parameters; its title is marked while they depart from the defaults. */
export function ParamSection({ title, fields, params, defaults, onChange, onReset }: ParamSectionProps) {
  const [open, setOpen] = useState(false);
  const changed = differsFromDefaults(params, defaults);
  const set = (key: string, value: number | boolean) => onChange({ ...params, [key]: value });
  return (
    <div style={{ marginTop: 10, border: '1px solid var(--border)', borderRadius: 6 }}>
      <div
        role="button"
        tabIndex={0}
        aria-expanded={open}
        onClick={() => setOpen((o) => !o)}
        onKeyDown={(e) => {
          if (e.key === 'Enter' || e.key === ' ') {
            e.preventDefault();
            setOpen((o) => !o);
          }
        }}
        style={{ display: 'flex', alignItems: 'center', gap: 8, padding: '6px 10px', cursor: 'pointer', fontSize: 11, fontWeight: 600 }}
      >
        <span style={{ flex: 1 }} data-testid="param-section-title">
          {title}
          {changed && <span style={{ color: 'var(--color-scan-accent)' }}> •</span>}
        </span>
        {changed && (
          <span
            role="button"
            tabIndex={0}
            onClick={(e) => {
              e.stopPropagation();
              onReset();
            }}
            onKeyDown={(e) => {
              if (e.key === 'Enter') {
                e.stopPropagation();
                onReset();
              }
            }}
            style={{ fontWeight: 400, color: 'var(--accent-lit)', textDecoration: 'underline', cursor: 'pointer' }}
          >
            reset
          </span>
        )}
        <span aria-hidden="true" style={{ color: 'var(--text-dim)', fontSize: 9 }}>
          {open ? '▲' : '▼'}
        </span>
      </div>
      {open && (
        <div style={{ display: 'grid', gridTemplateColumns: '1fr 1fr', gap: '8px 10px', padding: '4px 10px 10px' }}>
          {fields.map((field) => {
            if (field.shownWith && params[field.shownWith] !== true) return null;
            if (field.kind === 'check') {
              return (
                <label key={field.key} style={{ display: 'flex', alignItems: 'center', gap: 6, fontSize: 11, color: 'var(--text-body)', gridColumn: '1 / -1' }}>
                  <input type="checkbox" checked={params[field.key] === true} onChange={(e) => set(field.key, e.target.checked)} />
                  {field.label}
                </label>
              );
            }
            return <NumberField key={field.key} field={field} value={params[field.key]} onChange={(v) => set(field.key, v)} />;
          })}
        </div>
      )}
    </div>
  );
}

/**
 * Parameters kept in storage on every edit; reset puts the defaults back and forgets the stored
 * object. A default that arrives later (one the sidecar serves) fills the key until it is edited.
 */
export function useStoredParams(key: string, defaults: ParamObject) {
  const [state, setState] = useState(() => ({ key, params: loadStoredParams(key, defaults) }));
  // Another key (the covered-call mode changed) reads its own stored object.
  const params = state.key === key ? state.params : loadStoredParams(key, defaults);
  if (state.key !== key) setState({ key, params });
  const change = useCallback(
    (next: ParamObject) => {
      storeParams(key, next);
      setState({ key, params: next });
    },
    [key],
  );
  const reset = useCallback(() => {
    storeParams(key, null);
    setState({ key, params: { ...defaults } });
  }, [key, defaults]);
  return { params: { ...defaults, ...params }, change, reset };
}
