import { tint } from '../../lib/format';

/** A question of the user: right-aligned in an accent-tinted bubble, its line breaks kept. */
export function UserMessage({ content }: { content: string }) {
  return (
    <div
      data-user-message=""
      style={{
        alignSelf: 'flex-end',
        maxWidth: '85%',
        background: tint('var(--accent)', 16),
        border: `1px solid ${tint('var(--accent)', 32)}`,
        color: 'var(--text-primary)',
        borderRadius: '10px 10px 2px 10px',
        padding: '7px 10px',
        fontSize: 12.5,
        lineHeight: 1.5,
        whiteSpace: 'pre-wrap',
        overflowWrap: 'anywhere',
      }}
    >
      {content}
    </div>
  );
}
