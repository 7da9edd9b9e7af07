import type { Ref } from 'react';

export interface ChatComposerProps {
  value: string;
  onChange: (text: string) => void;
  onSend: () => void;
  placeholder: string;
  /** Sending is off (an answer still streams). */
  busy: boolean;
  rows: number;
  /** The send button's colour while it can send. */
  sendColor: string;
  inputRef?: Ref<HTMLTextAreaElement>;
  /** The send button beside the field's first line rather than its last. */
  sendAtTop?: boolean;
}

/** The question field of a chat: Enter sends, Shift+Enter breaks the line. */
export function ChatComposer({ value, onChange, onSend, placeholder, busy, rows, sendColor, inputRef, sendAtTop = false }: ChatComposerProps) {
  const canSend = value.trim() !== '' && !busy;
  return (
    <div style={{ borderTop: '1px solid var(--border)', padding: '10px 12px 8px', flexShrink: 0 }}>
      <div style={{ display: 'flex', gap: 8, alignItems: sendAtTop ? 'flex-start' : 'flex-end' }}>
        <textarea
          ref={inputRef}
          rows={rows}
          value={value}
          placeholder={placeholder}
          onChange={(e) => onChange(e.target.value)}
          onKeyDown={(e) => {
            if (e.key === 'Enter' && !e.shiftKey && !e.nativeEvent.isComposing) {
              e.preventDefault();
              onSend();
            }
          }}
          style={{
            flex: 1,
            minWidth: 0,
            resize: 'none',
            background: 'var(--bg-base)',
            border: '1px solid var(--border-muted)',
            borderRadius: 8,
            color: 'var(--text-primary)',
            fontFamily: 'inherit',
            fontSize: 12.5,
            lineHeight: 1.45,
            padding: '7px 9px',
            outline: 'none',
          }}
        />
        <button
          type="button"
          aria-label="Send"
          disabled={!canSend}
          onClick={onSend}
          style={{
            width: 34,
            height: 34,
            flexShrink: 0,
            borderRadius: 8,
            border: 'none',
            fontSize: 16,
            fontWeight: 700,
            cursor: canSend ? 'pointer' : 'default',
            background: canSend ? sendColor : 'var(--bg-elevated)',
            color: canSend ? '#fff' : 'var(--text-faint)',
          }}
        >
          ↑
        </button>
      </div>
      <div style={{ fontSize: 10, color: 'var(--text-faint)', marginTop: 5 }}>Enter to send · Shift+Enter for newline</div>
    </div>
  );
}
