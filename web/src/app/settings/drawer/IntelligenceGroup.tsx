// The assistant's preferences: persona preset, name, what it should know about the user and
// how it should answer. Kept by the sidecar, not in the page's settings.

import { useEffect, useRef, useState } from 'react';
import { api } from '../../../api/api';
import { Button, ErrorLine, Field, inputStyle, textAreaStyle } from './parts';
import { messageOf } from './request';

export const PREFS_CHANGED_EVENT = 'tamsel:prefs-changed';

const DEFAULT_NAME = 'Tamsel';
const SAVED_MS = 1500;

export interface PresetInfo {
  id: string;
  label: string;
  description: string;
}

export interface AssistantPrefs {
  preset: string;
  assistant_name: string;
  about_user: string;
  response_style: string;
}

export const DEFAULT_PREFS: AssistantPrefs = { preset: 'wheel_purist', assistant_name: DEFAULT_NAME, about_user: '', response_style: '' };

const text = (v: unknown, fallback: string) => (typeof v === 'string' ? v : fallback);

/** The sidecar's answer as the form's values; the former name "Orvell" shows as "Tamsel". */
export function prefsFromAnswer(answer: unknown): { prefs: AssistantPrefs; presets: PresetInfo[] } {
  const a = answer !== null && typeof answer === 'object' ? (answer as Record<string, unknown>) : {};
  const name = text(a.assistant_name, DEFAULT_NAME);
  const presets = Array.isArray(a.available_presets)
    ? a.available_presets.filter(
        (p): p is PresetInfo => p !== null && typeof p === 'object' && typeof (p as PresetInfo).id === 'string',
      )
    : [];
  return {
    prefs: {
      preset: text(a.preset, DEFAULT_PREFS.preset) || DEFAULT_PREFS.preset,
      assistant_name: name === 'Orvell' ? DEFAULT_NAME : name,
      about_user: text(a.about_user, ''),
      response_style: text(a.response_style, ''),
    },
    presets,
  };
}

/** What a save sends: the name trimmed, a blank one as the default. */
export function prefsToSave(prefs: AssistantPrefs): AssistantPrefs {
  return { ...prefs, assistant_name: prefs.assistant_name.trim() || DEFAULT_NAME };
}

function saveErrorText(err: unknown): string {
  const message = messageOf(err);
  if (message.includes('timed out')) return 'Save timed out — the local API may be busy. Try again in a moment.';
  return message || 'Save failed';
}

const FIELDS = ['preset', 'assistant_name', 'about_user', 'response_style'] as const;

const TEXT_FIELDS: ReadonlyArray<{ key: 'about_user' | 'response_style'; label: string; hint: string; placeholder: string }> = [
  {
    key: 'about_user',
    label: 'About You',
    hint: 'Tax bracket, capital, goals, preferred symbols — anything that should bias advice.',
    placeholder: 'e.g. 32% bracket, $150k in the wheel account, prefer large caps like AAPL and MSFT, no earnings plays.',
  },
  {
    key: 'response_style',
    label: 'Response Style',
    hint: 'How responses should be paced and formatted.',
    placeholder: 'e.g. Short answers, bullets over paragraphs, always give the dollar figure.',
  },
];

export function IntelligenceGroup() {
  const [saved, setSaved] = useState<AssistantPrefs>(DEFAULT_PREFS);
  const [form, setForm] = useState<AssistantPrefs>(DEFAULT_PREFS);
  const [presets, setPresets] = useState<PresetInfo[]>([]);
  const [saving, setSaving] = useState(false);
  const [justSaved, setJustSaved] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const timer = useRef<ReturnType<typeof setTimeout> | null>(null);

  useEffect(() => {
    let alive = true;
    api.tamselPrefs().then(
      (answer) => {
        if (!alive) return;
        const { prefs, presets: list } = prefsFromAnswer(answer);
        setSaved(prefs);
        setForm(prefs);
        setPresets(list);
      },
      () => {},
    );
    return () => {
      alive = false;
      if (timer.current) clearTimeout(timer.current);
    };
  }, []);

  const changed = FIELDS.some((f) => form[f] !== saved[f]);
  const chosen = presets.find((p) => p.id === form.preset);
  const set = <K extends keyof AssistantPrefs>(key: K, value: AssistantPrefs[K]) => setForm((f) => ({ ...f, [key]: value }));

  const save = async () => {
    setSaving(true);
    setError(null);
    try {
      const answer = await api.setTamselPrefs(prefsToSave(form));
      const { prefs, presets: list } = prefsFromAnswer(answer);
      setSaved(prefs);
      setForm(prefs);
      if (list.length > 0) setPresets(list);
      window.dispatchEvent(new Event(PREFS_CHANGED_EVENT));
      setJustSaved(true);
      if (timer.current) clearTimeout(timer.current);
      timer.current = setTimeout(() => setJustSaved(false), SAVED_MS);
    } catch (err) {
      setError(saveErrorText(err));
    } finally {
      setSaving(false);
    }
  };

  return (
    <div>
      <Field label="Persona" hint={chosen?.description || 'Pick a baseline interaction style.'}>
        <div style={{ display: 'flex', flexWrap: 'wrap', gap: 6 }}>
          {presets.map((p) => {
            const on = p.id === form.preset;
            return (
              <button
                key={p.id}
                type="button"
                aria-pressed={on}
                title={p.description}
                onClick={() => set('preset', p.id)}
                style={{
                  padding: '5px 10px',
                  borderRadius: 6,
                  border: `1px solid ${on ? 'var(--accent)' : 'var(--border-muted)'}`,
                  background: on ? 'color-mix(in srgb, var(--accent) 16%, transparent)' : 'var(--bg-elevated)',
                  color: on ? 'var(--text-primary)' : 'var(--text-body)',
                  fontSize: 11.5,
                  fontWeight: 600,
                  cursor: 'pointer',
                  fontFamily: 'inherit',
                }}
              >
                {p.label}
              </button>
            );
          })}
        </div>
      </Field>
      <Field label="Intelligence Name">
        <input
          aria-label="Intelligence Name"
          maxLength={40}
          placeholder={DEFAULT_NAME}
          value={form.assistant_name}
          onChange={(e) => set('assistant_name', e.target.value)}
          style={inputStyle}
        />
      </Field>
      {TEXT_FIELDS.map((f) => (
        <Field key={f.key} label={f.label} hint={f.hint}>
          <textarea
            aria-label={f.label}
            maxLength={4000}
            placeholder={f.placeholder}
            value={form[f.key]}
            onChange={(e) => set(f.key, e.target.value)}
            style={textAreaStyle}
          />
        </Field>
      ))}
      <ErrorLine text={error} />
      {(changed || justSaved) && (
        <div style={{ display: 'flex', justifyContent: 'flex-end', gap: 6, marginTop: 4 }}>
          {changed && (
            <Button
              onClick={() => {
                setForm(saved);
                setError(null);
              }}
            >
              Cancel
            </Button>
          )}
          <Button tone="primary" disabled={saving || !changed} onClick={() => void save()}>
            {saving ? 'Saving…' : justSaved && !changed ? '✓ Saved' : 'Save'}
          </Button>
        </div>
      )}
    </div>
  );
}
