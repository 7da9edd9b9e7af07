import { SettingsLink } from './SettingsLink';

export interface FinnhubNoticeProps {
  /** Beside a result (what it lacks), or on the empty page (what Finnhub adds). */
  withResult: boolean;
}

/** Finnhub is not connected: what it adds and where to connect it. */
export function FinnhubNotice({ withResult }: FinnhubNoticeProps) {
  return (
    <div
      data-finnhub-notice=""
      style={{
        padding: '10px 14px',
        borderRadius: 8,
        border: '1px solid color-mix(in srgb, var(--color-warning) 35%, transparent)',
        background: 'color-mix(in srgb, var(--color-warning) 8%, transparent)',
        fontSize: 12,
        color: 'var(--text-body)',
        lineHeight: 1.5,
      }}
    >
      <div style={{ fontWeight: 700, color: 'var(--color-warning)', marginBottom: 2 }}>
        {withResult ? 'Finnhub API required for key metrics and earnings data' : 'Finnhub API key needed for key metrics and earnings data'}
      </div>
      {withResult ? (
        <>
          Connect your Finnhub account in <SettingsLink label="Settings → Finnhub API Key" /> to see P/E, P/B, margins, revenue growth, ROE, beta, and quarterly
          earnings history.
        </>
      ) : (
        <>
          Connect Finnhub in <SettingsLink label="Settings → Finnhub API Key" /> to unlock P/E, margins, revenue growth, and earnings history. Technicals, charts,
          and positions all work without it.
        </>
      )}
    </div>
  );
}
