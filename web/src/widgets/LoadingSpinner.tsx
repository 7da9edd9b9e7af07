import { SpinningLogo } from './SpinningLogo';

/** A page's loading state: the running logo over "Loading…", centred in 60% of the window height. */
export function LoadingSpinner() {
  return (
    <div
      style={{
        display: 'flex',
        flexDirection: 'column',
        alignItems: 'center',
        justifyContent: 'center',
        gap: 10,
        height: '60vh',
        color: 'var(--text-dim)',
      }}
    >
      <SpinningLogo running size={56} />
      <span>Loading…</span>
    </div>
  );
}
