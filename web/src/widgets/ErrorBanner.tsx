import { tint } from '../lib/format';

export interface ErrorBannerProps {
  message: string;
  onRetry?: () => void;
}

/** A failed load: the message in a tinted negative box, with "Retry" when a retry is offered. */
export function ErrorBanner({ message, onRetry }: ErrorBannerProps) {
  return (
    <div
      role="alert"
      style={{
        maxWidth: 480,
        display: 'flex',
        alignItems: 'center',
        gap: 12,
        padding: '10px 14px',
        borderRadius: 6,
        background: tint('var(--color-negative)', 10),
        border: `1px solid ${tint('var(--color-negative)', 35)}`,
        color: 'var(--color-negative-soft)',
        fontSize: 12,
      }}
    >
      <span style={{ flex: 1, minWidth: 0, overflowWrap: 'anywhere' }}>{message}</span>
      {onRetry && (
        <button
          type="button"
          onClick={onRetry}
          style={{
            flex: 'none',
            padding: '4px 10px',
            borderRadius: 5,
            border: `1px solid ${tint('var(--color-negative)', 45)}`,
            background: tint('var(--color-negative)', 15),
            color: 'var(--color-negative-soft)',
            fontSize: 11,
            fontWeight: 600,
            cursor: 'pointer',
          }}
        >
          Retry
        </button>
      )}
    </div>
  );
}
