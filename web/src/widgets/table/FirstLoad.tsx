import type { ReactNode } from 'react';
import { ErrorBanner } from '../ErrorBanner';
import { LoadingSpinner } from '../LoadingSpinner';

/**
 * The spinner until the first answer, the error with "Retry" when it failed before any data,
 * then the content (later failures keep the last data).
 */
export function FirstLoad({ loaded, error, onRetry, children }: { loaded: boolean; error: string | null; onRetry: () => void; children: () => ReactNode }) {
  if (loaded) return <>{children()}</>;
  if (!error) return <LoadingSpinner />;
  return (
    <div style={{ padding: 24 }}>
      <ErrorBanner message={error} onRetry={onRetry} />
    </div>
  );
}
