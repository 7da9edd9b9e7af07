import { personaBadge } from './reportRules';

/** The badge of the persona that wrote a report. */
export function PersonaBadge({ agent }: { agent: string }) {
  const { text, colors } = personaBadge(agent);
  return (
    <span
      data-testid="persona-badge"
      style={{
        display: 'inline-block',
        padding: '1px 6px',
        borderRadius: 4,
        fontSize: 9,
        fontWeight: 700,
        letterSpacing: '0.08em',
        lineHeight: '14px',
        background: colors.background,
        border: `1px solid ${colors.border}`,
        color: colors.color,
      }}
    >
      {text}
    </span>
  );
}
