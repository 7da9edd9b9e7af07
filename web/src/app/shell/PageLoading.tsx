import { SpinningLogo } from '../../widgets/SpinningLogo';

/** What a page shows while its code or first data loads. */
export function PageLoading() {
  return (
    <div
      style={{
        display: 'flex',
        flexDirection: 'column',
        alignItems: 'center',
        justifyContent: 'center',
        gap: 10,
        height: '100%',
        minHeight: 240,
        color: 'var(--text-dim)',
      }}
    >
      <SpinningLogo running size={56} />
      <span>Loading…</span>
    </div>
  );
}
