import { useTooltip } from '../../widgets/Tooltip';

/** "Clear" in a chat's header: empties its stored thread. */
export function ChatClearButton({ tooltip, onClear }: { tooltip: string; onClear: () => void }) {
  const tip = useTooltip(tooltip);
  return (
    <button
      type="button"
      {...tip}
      onClick={onClear}
      style={{
        background: 'transparent',
        border: '1px solid var(--border-muted)',
        borderRadius: 6,
        color: 'var(--text-muted)',
        fontSize: 11,
        padding: '3px 10px',
        cursor: 'pointer',
      }}
    >
      Clear
    </button>
  );
}
