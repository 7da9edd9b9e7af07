// The Display group: colour theme, colour overrides of the current theme, row density and the
// number and date formats.

import { useMemo, useState } from 'react';
import { loadColorOverrides } from '../../theme/colorOverrides';
import { removeThemeOverride, setThemeOverride } from './colorEditing';
import { COMMON_TOKENS, THEME_TOKENS } from '../../theme/tokens';
import { useThemeSwitch } from '../../theme/useThemeSwitch';
import { useSettings } from '../SettingsContext';
import type { RowDensity, ThemeName } from '../settings';
import { isLowContrast } from './contrast';
import { Badge, Button, Field, OptionRow, Section, hintStyle } from './parts';

const COLOR = '#6366f1';

const THEME_TILES: ReadonlyArray<{ theme: ThemeName; label: string; bg: string; surface: string; accent: string }> = [
  { theme: 'dark', label: 'Dark', bg: '#0c0c0f', surface: '#13131a', accent: '#6366f1' },
  { theme: 'midnight', label: 'Midnight', bg: '#00020f', surface: '#06081a', accent: '#3b82f6' },
  { theme: 'emerald', label: 'Emerald', bg: '#050e08', surface: '#0b1710', accent: '#10b981' },
  { theme: 'amber', label: 'Amber', bg: '#0e0a04', surface: '#18120a', accent: '#f59e0b' },
  { theme: 'light', label: 'Light', bg: '#f2f2fa', surface: '#ffffff', accent: '#6366f1' },
];

interface ColorRowSpec {
  label: string;
  name: string;
  /** Rows that colour text and marks get the low-contrast check against the surface. */
  checked: boolean;
}

const COLOR_ROWS: ColorRowSpec[] = [
  { label: 'Accent', name: '--accent', checked: true },
  { label: 'Selection / Nav', name: '--color-selection', checked: true },
  { label: 'Scan Accent', name: '--color-scan-accent', checked: true },
  { label: 'Gains (P&L)', name: '--color-positive', checked: true },
  { label: 'Losses (P&L)', name: '--color-negative', checked: true },
  { label: 'Warning', name: '--color-warning', checked: true },
];

const BACKGROUND_ROWS: ColorRowSpec[] = [
  { label: 'Main Window', name: '--bg-base', checked: false },
  { label: 'Surface', name: '--bg-surface', checked: false },
  { label: 'Elevated', name: '--bg-elevated', checked: false },
  { label: 'Sidebar', name: '--bg-sidebar', checked: false },
];

/** The theme's own value of a variable, before any override. */
export function themeDefault(theme: ThemeName, name: string): string {
  return THEME_TOKENS[theme][name] ?? COMMON_TOKENS[name] ?? '#000000';
}

const HEX6 = /^#[0-9a-f]{6}$/i;

function ThemeTiles() {
  const { settings } = useSettings();
  const switchTheme = useThemeSwitch();
  return (
    <div role="radiogroup" aria-label="Color Theme" style={{ display: 'flex', gap: 8 }}>
      {THEME_TILES.map((t) => {
        const on = settings.theme === t.theme;
        return (
          <button
            key={t.theme}
            type="button"
            role="radio"
            aria-checked={on}
            aria-label={t.label}
            onClick={() => {
              if (!on) switchTheme(t.theme);
            }}
            style={{ display: 'flex', flexDirection: 'column', alignItems: 'center', gap: 4, border: 'none', background: 'transparent', padding: 0, cursor: 'pointer', fontFamily: 'inherit' }}
          >
            <span
              style={{
                width: 52,
                height: 32,
                borderRadius: 6,
                background: t.bg,
                border: `2px solid ${on ? t.accent : 'var(--border-muted)'}`,
                boxSizing: 'border-box',
                position: 'relative',
                overflow: 'hidden',
              }}
            >
              <span style={{ position: 'absolute', left: 6, top: 6, right: 6, bottom: 6, borderRadius: 3, background: t.surface }} />
              <span style={{ position: 'absolute', left: 10, top: 11, width: 18, height: 4, borderRadius: 2, background: t.accent }} />
            </span>
            <span style={{ fontSize: 10.5, color: on ? 'var(--text-primary)' : 'var(--text-muted)', fontWeight: on ? 700 : 500 }}>{t.label}</span>
            <span aria-hidden="true" style={{ width: 4, height: 4, borderRadius: '50%', background: on ? t.accent : 'transparent' }} />
          </button>
        );
      })}
    </div>
  );
}

function ColorRow({
  spec,
  value,
  overridden,
  surface,
  onPick,
  onReset,
}: {
  spec: ColorRowSpec;
  value: string;
  overridden: boolean;
  surface: string;
  onPick: (colour: string) => void;
  onReset: () => void;
}) {
  const low = spec.checked && isLowContrast(value, surface);
  return (
    <div role="group" aria-label={spec.label} style={{ display: 'flex', alignItems: 'center', gap: 9, padding: '4px 0' }}>
      <label style={{ position: 'relative', width: 22, height: 22, flexShrink: 0, cursor: 'pointer' }}>
        <span
          style={{
            position: 'absolute',
            inset: 0,
            borderRadius: 5,
            background: value,
            boxShadow: overridden ? '0 0 0 2px var(--bg-sidebar), 0 0 0 3px var(--accent)' : 'inset 0 0 0 1px var(--border-muted)',
          }}
        />
        <input
          type="color"
          aria-label={`${spec.label} color`}
          value={HEX6.test(value) ? value.toLowerCase() : '#000000'}
          onChange={(e) => onPick(e.target.value)}
          style={{ position: 'absolute', inset: 0, width: '100%', height: '100%', opacity: 0, cursor: 'pointer', border: 'none', padding: 0 }}
        />
      </label>
      <span style={{ flex: 1, fontSize: 12, color: 'var(--text-body)' }}>{spec.label}</span>
      {low && (
        <span role="img" aria-label="Low contrast" title="Low contrast against app surface — may be hard to read" style={{ color: 'var(--color-warning)', fontSize: 12 }}>
          ⚠
        </span>
      )}
      <span style={{ ...hintStyle, fontFamily: 'monospace', width: 62 }}>{value}</span>
      <span style={{ width: 18, flexShrink: 0 }}>
        {overridden && (
          <button
            type="button"
            title="Reset to theme default"
            aria-label={`Reset ${spec.label}`}
            onClick={onReset}
            style={{ border: 'none', background: 'transparent', color: 'var(--text-muted)', cursor: 'pointer', fontSize: 13, padding: 0 }}
          >
            ↺
          </button>
        )}
      </span>
    </div>
  );
}

function CustomColors() {
  const { settings, colorVersion, incrementColorVersion } = useSettings();
  const theme = settings.theme;
  // Re-read on every colour change: the overrides live in local storage and on the root element.
  const overrides = useMemo(() => {
    void colorVersion;
    return loadColorOverrides()[theme] ?? {};
  }, [theme, colorVersion]);
  const count = Object.keys(overrides).length;
  const [open, setOpen] = useState(count > 0);
  const surface = overrides['--bg-surface'] ?? themeDefault(theme, '--bg-surface');

  const rows = (title: string, specs: ColorRowSpec[]) => (
    <div style={{ marginTop: 8 }}>
      <div style={{ ...hintStyle, fontSize: 10, fontWeight: 700, letterSpacing: '0.08em', textTransform: 'uppercase', marginBottom: 2 }}>{title}</div>
      {specs.map((spec) => (
        <ColorRow
          key={spec.name}
          spec={spec}
          value={overrides[spec.name] ?? themeDefault(theme, spec.name)}
          overridden={spec.name in overrides}
          surface={surface}
          onPick={(colour) => {
            setThemeOverride(theme, spec.name, colour);
            incrementColorVersion();
          }}
          onReset={() => {
            removeThemeOverride(theme, spec.name);
            incrementColorVersion();
          }}
        />
      ))}
    </div>
  );

  return (
    <div style={{ marginBottom: 14 }}>
      <button
        type="button"
        aria-expanded={open}
        onClick={() => setOpen(!open)}
        style={{ display: 'flex', alignItems: 'center', gap: 7, border: 'none', background: 'transparent', padding: 0, cursor: 'pointer', fontFamily: 'inherit', color: 'var(--text-primary)', fontSize: 12, fontWeight: 600 }}
      >
        <span aria-hidden="true" style={{ fontSize: 9, color: 'var(--text-muted)', transform: open ? 'rotate(90deg)' : 'none', transition: 'transform 0.15s' }}>
          ▶
        </span>
        Customize Colors
        {count > 0 && <Badge color="var(--accent)">CUSTOM</Badge>}
      </button>
      {open && (
        <div style={{ marginTop: 6, paddingLeft: 4 }}>
          {rows('Colors', COLOR_ROWS)}
          {rows('Backgrounds', BACKGROUND_ROWS)}
          {count > 0 && (
            <Button
              style={{ marginTop: 8 }}
              onClick={() => {
                removeThemeOverride(theme, null);
                incrementColorVersion();
              }}
            >
              Reset all to theme defaults
            </Button>
          )}
        </div>
      )}
    </div>
  );
}

function AppearanceSection() {
  const { settings, set } = useSettings();
  return (
    <Section title="Appearance" color={COLOR}>
      <Field label="Color Theme" hint="Changes the overall color palette of the application.">
        <ThemeTiles />
      </Field>
      {/* Keyed by theme: the editor opens by itself for a theme that has overrides. */}
      <CustomColors key={settings.theme} />
      <Field label="Table Row Density" hint="Controls how much vertical padding table rows have.">
        <OptionRow<RowDensity>
          options={[
            { value: 'compact', label: 'Compact', sub: '5px' },
            { value: 'normal', label: 'Normal', sub: '8px' },
            { value: 'comfortable', label: 'Comfortable', sub: '12px' },
          ]}
          value={settings.rowDensity}
          onChange={(v) => set('rowDensity', v)}
        />
      </Field>
    </Section>
  );
}

function FormattingSection() {
  const { settings, set } = useSettings();
  return (
    <Section title="Formatting" color={COLOR}>
      <Field label="Date Format">
        <OptionRow
          options={[
            { value: 'MM/DD/YYYY', label: 'MM/DD/YYYY', sub: '04/15/2025' },
            { value: 'DD/MM/YYYY', label: 'DD/MM/YYYY', sub: '15/04/2025' },
            { value: 'YYYY-MM-DD', label: 'YYYY-MM-DD', sub: '2025-04-15' },
          ] as const}
          value={settings.dateFormat}
          onChange={(v) => set('dateFormat', v)}
        />
      </Field>
      <Field label="Number Format">
        <OptionRow
          options={[
            { value: 'en-US', label: 'US', sub: '1,234.56' },
            { value: 'de-DE', label: 'European', sub: '1.234,56' },
          ] as const}
          value={settings.numberFormat}
          onChange={(v) => set('numberFormat', v)}
        />
      </Field>
      <Field label="Price Decimal Places">
        <OptionRow
          options={[
            { value: 0, label: '0 places', sub: '$1' },
            { value: 1, label: '1 place', sub: '$1.3' },
            { value: 2, label: '2 places', sub: '$1.25' },
          ]}
          value={settings.priceDecimals}
          onChange={(v) => set('priceDecimals', v)}
        />
      </Field>
      <Field label="Greek Decimal Places">
        <OptionRow
          options={[
            { value: 0, label: '0 places', sub: '0' },
            { value: 1, label: '1 place', sub: '0.3' },
            { value: 2, label: '2 places', sub: '0.25' },
          ]}
          value={settings.greekDecimals}
          onChange={(v) => set('greekDecimals', v)}
        />
      </Field>
    </Section>
  );
}

export function DisplayGroup() {
  return (
    <div>
      <AppearanceSection />
      <FormattingSection />
    </div>
  );
}
