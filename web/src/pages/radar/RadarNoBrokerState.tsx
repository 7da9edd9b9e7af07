import type { CSSProperties } from 'react';

const RADAR_CSS = `
@keyframes radar-sweep { from { transform: rotate(0deg); } to { transform: rotate(360deg); } }
@keyframes radar-blip { 0%, 100% { opacity: 0; } 15% { opacity: 1; } 45% { opacity: 0.15; } }
`;

const BLIPS: readonly { left: number; top: number; delay: number }[] = [
  { left: 118, top: 52, delay: 0.55 },
  { left: 58, top: 110, delay: 2.2 },
  { left: 124, top: 124, delay: 3.4 },
];

const ring = (inset: number): CSSProperties => ({
  position: 'absolute',
  inset,
  borderRadius: '50%',
  border: '1px solid color-mix(in srgb, var(--color-nav-active) 28%, transparent)',
});

/** Shown under the screens while no broker account exists: a turning radar and what to do. */
export function RadarNoBrokerState() {
  return (
    <div data-testid="radar-no-broker" style={{ display: 'flex', flexDirection: 'column', alignItems: 'center', gap: 14, padding: '36px 0 20px' }}>
      <style>{RADAR_CSS}</style>
      <div aria-hidden="true" style={{ position: 'relative', width: 180, height: 180, borderRadius: '50%', overflow: 'hidden' }}>
        <div style={ring(0)} />
        <div style={ring(30)} />
        <div style={ring(60)} />
        <div style={{ position: 'absolute', left: 0, right: 0, top: 89.5, height: 1, background: 'color-mix(in srgb, var(--color-nav-active) 22%, transparent)' }} />
        <div style={{ position: 'absolute', top: 0, bottom: 0, left: 89.5, width: 1, background: 'color-mix(in srgb, var(--color-nav-active) 22%, transparent)' }} />
        <div
          style={{
            position: 'absolute',
            inset: 0,
            borderRadius: '50%',
            background: 'conic-gradient(from 0deg, color-mix(in srgb, var(--color-nav-active) 35%, transparent), transparent 70deg)',
            animation: 'radar-sweep 4s linear infinite',
          }}
        />
        {BLIPS.map((b) => (
          <div
            key={b.delay}
            style={{
              position: 'absolute',
              left: b.left,
              top: b.top,
              width: 6,
              height: 6,
              borderRadius: '50%',
              background: 'var(--color-nav-active)',
              opacity: 0,
              animation: `radar-blip 4s ease-in-out ${b.delay}s infinite`,
            }}
          />
        ))}
      </div>
      <div style={{ fontSize: 13, fontWeight: 600, color: 'var(--text-primary)' }}>Scanning for opportunities...</div>
      <div style={{ fontSize: 12, color: 'var(--text-muted)' }}>Connect a broker in Settings to run screeners</div>
    </div>
  );
}
