/** Holds the place of a result table that is not built yet, on the app's own surface. */
export function ResultsPlaceholder({ text }: { text: string }) {
  return (
    <div
      data-testid="results-placeholder"
      style={{
        padding: '18px 20px',
        background: 'var(--bg-surface)',
        border: '1px solid var(--border)',
        borderRadius: 8,
        fontSize: 12,
        color: 'var(--text-muted)',
      }}
    >
      {text}
    </div>
  );
}
