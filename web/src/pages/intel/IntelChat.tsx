import { ChatClearButton } from '../../app/chat/ChatClearButton';
import { ChatComposer } from '../../app/chat/ChatComposer';
import { UserMessage } from '../../app/chat/UserMessage';
import { useFollowScroll } from '../../app/chat/useFollowScroll';
import { MarkdownView } from '../../widgets/markdown/MarkdownView';
import type { IntelChatState } from './useIntelChat';

/** The chat panel beside the analysis, bound to the analysed symbol. */
export function IntelChat({ symbol, chat }: { symbol: string; chat: IntelChatState }) {
  const { listRef, onScroll } = useFollowScroll<HTMLDivElement>([chat.messages]);
  return (
    <aside
      aria-label={`Ask about ${symbol}`}
      style={{
        height: 650,
        display: 'flex',
        flexDirection: 'column',
        background: 'var(--bg-surface)',
        border: '1px solid var(--border)',
        borderRadius: 10,
        overflow: 'hidden',
      }}
    >
      <header style={{ display: 'flex', alignItems: 'center', gap: 8, padding: '10px 14px', borderBottom: '1px solid var(--border)', background: 'var(--bg-elevated)' }}>
        <h2 style={{ margin: 0, flex: 1, fontSize: 12, fontWeight: 700, color: 'var(--text-primary)' }}>Ask about {symbol}</h2>
        <ChatClearButton tooltip="Clear chat history" onClear={chat.clear} />
      </header>
      <div
        ref={listRef}
        onScroll={onScroll}
        data-intel-chat-messages=""
        style={{ flex: 1, minHeight: 0, overflowY: 'auto', padding: '12px 14px', display: 'flex', flexDirection: 'column', gap: 10 }}
      >
        {chat.messages.length === 0 ? (
          <div style={{ margin: 'auto', textAlign: 'center', fontSize: 12, lineHeight: 1.6, color: 'var(--text-dim)', maxWidth: 260 }}>
            Ask anything about {symbol} — positions, options, strategy, or market context.
          </div>
        ) : (
          chat.messages.map((m) =>
            m.role === 'user' ? (
              <UserMessage key={m.key} content={m.content} />
            ) : m.pending && m.content === '' ? (
              <div key={m.key} style={{ fontSize: 12, color: 'var(--text-dim)', fontStyle: 'italic' }}>
                Tamsel is thinking…
              </div>
            ) : (
              <div
                key={m.key}
                data-assistant-answer=""
                style={{ alignSelf: 'stretch', minWidth: 0, background: 'var(--bg-elevated)', border: '1px solid var(--border)', borderRadius: '2px 10px 10px 10px', padding: '7px 10px' }}
              >
                <MarkdownView content={m.content} />
              </div>
            ),
          )
        )}
      </div>
      <ChatComposer
        rows={5}
        value={chat.input}
        onChange={chat.setInput}
        onSend={chat.send}
        placeholder={`Ask about ${symbol}…`}
        busy={chat.streaming}
        sendColor="var(--color-selection)"
        // The window's floating assistant button sits over the panel's bottom corner.
        sendAtTop
      />
    </aside>
  );
}
