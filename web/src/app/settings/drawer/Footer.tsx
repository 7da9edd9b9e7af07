// The drawer's footer: back to the default display settings, after a confirmation.

import { useState } from 'react';
import { swapThemeOverrides } from '../../theme/colorOverrides';
import { useSettings } from '../SettingsContext';
import { DEFAULT_SETTINGS } from '../settings';
import { Button, hintStyle } from './parts';

export function Footer() {
  const { settings, reset, incrementColorVersion } = useSettings();
  const [asking, setAsking] = useState(false);
  const resetNow = () => {
    // The theme goes back to the default one: its colour overrides take the place of the
    // current theme's, which stay stored for when that theme is chosen again.
    if (settings.theme !== DEFAULT_SETTINGS.theme) swapThemeOverrides(settings.theme, DEFAULT_SETTINGS.theme);
    reset();
    incrementColorVersion();
    setAsking(false);
  };
  return (
    <div style={{ flexShrink: 0, borderTop: '1px solid var(--border)', padding: '10px 18px 12px' }}>
      {asking && (
        <div role="alertdialog" aria-label="Reset to Defaults" style={{ marginBottom: 10, padding: 10, borderRadius: 7, border: '1px solid var(--border-muted)', background: 'var(--bg-surface)' }}>
          <div style={{ fontSize: 12, fontWeight: 700, color: 'var(--text-primary)', marginBottom: 4 }}>Reset display settings?</div>
          <div style={{ ...hintStyle, marginBottom: 8 }}>
            Theme, formatting, refresh interval, row density, dashboard windows, exit formula thresholds and report sections go back to
            their defaults. Your custom colors stay stored. Not affected: the sync folder, the API connections and the assistant's preferences.
          </div>
          <div style={{ display: 'flex', gap: 6 }}>
            <Button tone="danger" onClick={resetNow}>
              Reset
            </Button>
            <Button onClick={() => setAsking(false)}>Cancel</Button>
          </div>
        </div>
      )}
      <div style={{ display: 'flex', alignItems: 'center', justifyContent: 'space-between' }}>
        <Button onClick={() => setAsking(true)}>Reset to Defaults</Button>
        <span style={hintStyle}>Saved locally.</span>
      </div>
    </div>
  );
}
