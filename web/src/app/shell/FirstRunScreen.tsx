import { useEffect, useState, type CSSProperties } from 'react';
import { tint } from '../../lib/format';
import { completeFirstRun, credentialsFootnote, requestCredentialStoreName, requestSetupInit } from './firstRun';

interface SourceCard {
  title: string;
  text: string;
  accent: string;
  badge?: string;
}

const DATA_SOURCES: SourceCard[] = [
  {
    title: 'Brokers',
    badge: 'One or more',
    accent: '#6366f1',
    text: 'Connect Tastytrade or Alpaca to sync positions, trades, and balances. Live quotes stream automatically.',
  },
  {
    title: 'CSV import',
    badge: 'Optional',
    accent: '#10b981',
    text: 'Import historical trades. Lives alongside your synced accounts as a separate portfolio.',
  },
];

const INTEGRATIONS: SourceCard[] = [
  {
    title: 'Tradier',
    accent: '#f59e0b',
    text: 'Bulk equity quotes and options chains with Greeks. Powers market-wide watchlist screening.',
  },
  {
    title: 'Finnhub',
    accent: '#06b6d4',
    text: 'Company profiles (sector / industry), basic financials, and earnings surprises.',
  },
  {
    title: 'Anthropic',
    accent: '#8b5cf6',
    text: 'Powers in-app AI chat for analyzing positions, drafting trade plans, and answering questions about your data.',
  },
];

const sectionTitle: CSSProperties = {
  margin: '22px 0 10px',
  fontSize: 11,
  fontWeight: 600,
  letterSpacing: '0.07em',
  textTransform: 'uppercase',
  color: 'var(--text-dim)',
};

function Card({ card, compact }: { card: SourceCard; compact?: boolean }) {
  return (
    <div
      style={{
        flex: 1,
        padding: compact ? '10px 12px' : '14px 16px',
        background: 'var(--bg-elevated)',
        border: `1px solid ${tint(card.accent, 35)}`,
        borderLeft: `3px solid ${card.accent}`,
        borderRadius: 8,
      }}
    >
      <div style={{ display: 'flex', alignItems: 'center', gap: 8 }}>
        <span style={{ fontWeight: 600, color: 'var(--text-primary)', fontSize: compact ? 12 : 13 }}>{card.title}</span>
        {card.badge && (
          <span
            style={{
              fontSize: 10,
              padding: '1px 7px',
              borderRadius: 9,
              color: card.accent,
              background: tint(card.accent, 15),
            }}
          >
            {card.badge}
          </span>
        )}
      </div>
      <div style={{ marginTop: 6, fontSize: compact ? 11 : 12, lineHeight: 1.5, color: 'var(--text-muted)' }}>
        {card.text}
      </div>
    </div>
  );
}

/** The welcome of a new desk: fetches the sidecar's key and enters the application. */
export function FirstRunScreen({ onDone }: { onDone: () => void }) {
  const [working, setWorking] = useState(false);
  const [error, setError] = useState<string | null>(null);
  // The sidecar names its platform's store; until it has, the footnote stays out rather than
  // naming the wrong one.
  const [storeName, setStoreName] = useState<string | null>(null);

  useEffect(() => {
    const controller = new AbortController();
    void requestCredentialStoreName(controller.signal).then((name) => {
      if (name !== null && !controller.signal.aborted) setStoreName(name);
    });
    return () => controller.abort();
  }, []);

  const next = async () => {
    setWorking(true);
    setError(null);
    const result = await requestSetupInit();
    if (!result.ok) {
      setError(result.error);
      setWorking(false);
      return;
    }
    completeFirstRun(result.apiKey);
    onDone();
  };

  return (
    <div style={{ minHeight: '100%', display: 'flex', alignItems: 'center', justifyContent: 'center', padding: 24 }}>
      <div
        style={{
          width: '100%',
          maxWidth: 720,
          padding: '28px 32px',
          background: 'var(--bg-surface)',
          border: '1px solid var(--border)',
          borderRadius: 12,
        }}
      >
        <h1 className="brand-name" style={{ margin: 0, fontSize: 24, color: 'var(--text-primary)' }}>
          Welcome to Tamsel
        </h1>
        <p style={{ margin: '10px 0 0', lineHeight: 1.6, color: 'var(--text-body)' }}>
          A portfolio analytics workspace for active traders — track positions, analyze options cycles, monitor P&amp;L,
          and stay on top of upcoming events. Up next, connect your data sources from the Settings panel.
        </p>
        <h2 style={sectionTitle}>Get your data in</h2>
        <div style={{ display: 'flex', gap: 10 }}>
          {DATA_SOURCES.map((c) => (
            <Card key={c.title} card={c} />
          ))}
        </div>
        <h2 style={sectionTitle}>Optional integrations</h2>
        <div style={{ display: 'flex', gap: 8 }}>
          {INTEGRATIONS.map((c) => (
            <Card key={c.title} card={c} compact />
          ))}
        </div>
        {error && (
          <div role="alert" style={{ marginTop: 16, color: 'var(--color-negative)' }}>
            {error}
          </div>
        )}
        <div style={{ marginTop: 20, display: 'flex', justifyContent: 'flex-end' }}>
          <button
            type="button"
            disabled={working}
            onClick={() => void next()}
            style={{
              padding: '8px 20px',
              fontSize: 13,
              fontWeight: 600,
              color: '#fff',
              background: 'var(--accent)',
              border: 'none',
              borderRadius: 6,
              cursor: working ? 'default' : 'pointer',
              opacity: working ? 0.6 : 1,
            }}
          >
            {working ? 'Starting…' : 'Next →'}
          </button>
        </div>
        {storeName !== null && (
          <p style={{ margin: '16px 0 0', fontSize: 11, color: 'var(--text-faint)', textAlign: 'center' }}>
            {credentialsFootnote(storeName)}
          </p>
        )}
      </div>
    </div>
  );
}
