import { describe, expect, it } from 'vitest';
import { DEFAULT_SETTINGS, SETTINGS_KEY, loadSettings, normalizeSettings } from './settings';

function loadFrom(stored: string | null) {
  if (stored !== null) localStorage.setItem(SETTINGS_KEY, stored);
  return loadSettings();
}

describe('loading the settings', () => {
  it.each([
    { name: 'nothing stored', stored: null },
    { name: 'text that is not JSON', stored: '{not json' },
    { name: 'JSON that is not an object', stored: '[1,2]' },
    { name: 'JSON null', stored: 'null' },
  ])('$name gives the defaults', ({ stored }) => {
    expect(loadFrom(stored)).toEqual(DEFAULT_SETTINGS);
  });

  it('brings the stored values into range', () => {
    const s = loadFrom(JSON.stringify({ pollInterval: 45, rollDte: '14', putCloseTarget: 99 }));
    expect([s.pollInterval, s.rollDte, s.putCloseTarget]).toEqual([60, 14, 85]);
  });

  it('keeps keys it does not know', () => {
    expect(loadFrom(JSON.stringify({ sidebarCollapsed: true })).sidebarCollapsed).toBe(true);
  });
});

describe('normalisation', () => {
  type Row = [key: string, stored: unknown, loaded: unknown];
  const rows: Row[] = [
    ['dateFormat', 'DD/MM/YYYY', 'DD/MM/YYYY'],
    ['dateFormat', 'D.M.Y', 'MM/DD/YYYY'],
    ['theme', 'emerald', 'emerald'],
    ['theme', 'solarized', 'dark'],
    ['rowDensity', 'cozy', 'normal'],
    ['pollInterval', 300, 300],
    ['pollInterval', '120', 120],
    ['pollInterval', 45, 60],
    ['numberFormat', 'fr-FR', 'en-US'],
    ['costBasisMethod', 'wheel', 'wheel'],
    ['costBasisMethod', 'fifo', 'trade_history'],
    ['earningsAlertDays', '21', 21],
    ['earningsAlertDays', 10, 14],
    ['expiringDte', 0, 1],
    ['expiringDte', 40, 21],
    ['expiringDte', '10', 10],
    ['expiringDte', 'soon', 7],
    ['expiringDte', null, 7],
    ['rollDte', 28, 28],
    ['rollDte', 10, 7],
    ['rollCapturedCeiling', 10, 30],
    ['rollCapturedCeiling', 80, 70],
    ['putCloseTarget', 20, 40],
    ['floorBreachThreshold', 50, 40],
    ['tesCloseThreshold', 0.1, 0.5],
    ['tesCloseThreshold', 2.25, 2.25],
    ['ccAboveCbCloseTarget', 95, 92],
    ['ccBelowCbCloseTarget', 40, 50],
    ['ccBelowCbCloseTarget', 'x', 68],
    // Decimals outside 0–2 would make every formatted number throw or look broken.
    ['priceDecimals', 2, 2],
    ['priceDecimals', 150, 2],
    ['priceDecimals', -3, 0],
    ['priceDecimals', 'many', 0],
    ['greekDecimals', 1.7, 1],
    ['greekDecimals', 9, 2],
  ];
  it.each(rows)('%s stored as %j loads as %j', (key, stored, loaded) => {
    expect(normalizeSettings({ [key]: stored })[key]).toEqual(loaded);
  });

  it.each([
    { name: 'one flag stored: the other four stay on', stored: { signalSummary: false } },
    { name: 'not an object: all on', stored: 'none' },
  ])('briefSections: $name', ({ stored }) => {
    const s = normalizeSettings({ briefSections: stored });
    expect(s.briefSections).toEqual({
      allPositions: true,
      pnlByUnderlying: true,
      sectorDistribution: true,
      braskStatus: true,
      signalSummary: typeof stored === 'object' ? false : true,
    });
  });
});
