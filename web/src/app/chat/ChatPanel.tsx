import { useEffect, useRef, useState, type PointerEvent as ReactPointerEvent } from 'react';
import { useLocation } from 'react-router';
import { api } from '../../api/api';
import { requestEventStream, type StreamEvent } from '../../api/eventStream';
import { MarkdownView } from '../../widgets/markdown/MarkdownView';
import { LetterSquare } from '../../widgets/LetterSquare';
import { useTooltip } from '../../widgets/Tooltip';
import { useFundamentals } from '../selections/FundamentalsContext';
import { useUnderlying } from '../selections/UnderlyingContext';
import { useSettings } from '../settings/SettingsContext';
import { initialOf, ORANGE } from './assistantName';
import { focusSymbol, historyEntries, PANEL_DEFAULT, resizedPanel, toolCallLabel, type PanelSize, type ToolCall } from './chatRules';
import { ChatClearButton } from './ChatClearButton';
import { ChatComposer } from './ChatComposer';
import { UserMessage } from './UserMessage';
import { useFollowScroll } from './useFollowScroll';
import type { Prefill } from './ChatWidget';

const THREAD_ID = 'default';

interface Message {
  /** This page's own key of the message; answers in flight find their message by it. */
  key: number;
  role: 'user' | 'assistant';
  content: string;
  pending: boolean;
  toolCalls: ToolCall[];
}

let nextKey = 1;

function message(role: Message['role'], content: string, extra: Partial<Message> = {}): Message {
  return { key: nextKey++, role, content, pending: false, toolCalls: [], ...extra };
}

function historyMessages(answer: unknown): Message[] {
  return historyEntries(answer).map((e) => message(e.role, e.content));
}

function toolCallOf(event: StreamEvent): ToolCall | null {
  const call = event.tool_call;
  if (call === null || typeof call !== 'object' || typeof call.name !== 'string') return null;
  const input = call.input !== null && typeof call.input === 'object' && !Array.isArray(call.input) ? (call.input as Record<string, unknown>) : {};
  return { name: call.name, input };
}

function errorText(err: unknown): string {
  return err instanceof Error ? err.message : String(err);
}


function AssistantMessage({ m, name }: { m: Message; name: string }) {
  return (
    <div style={{ alignSelf: 'stretch', minWidth: 0 }}>
      <div style={{ fontSize: 10, fontWeight: 600, color: 'var(--text-dim)', marginBottom: 3, letterSpacing: '0.03em' }}>{name}</div>
      {m.toolCalls.length > 0 && (
        <div style={{ display: 'flex', flexWrap: 'wrap', gap: 4, marginBottom: 4 }}>
          {m.toolCalls.map((c, i) => (
            <span
              key={i}
              data-tool-chip=""
              style={{
                fontSize: 11,
                color: 'var(--text-muted)',
                background: 'var(--bg-elevated)',
                border: '1px solid var(--border-muted)',
                borderRadius: 10,
                padding: '2px 8px',
              }}
            >
              {`◇ ${toolCallLabel(c)}`}
            </span>
          ))}
        </div>
      )}
      {m.pending && m.content === '' ? (
        <div style={{ fontSize: 12, color: 'var(--text-dim)', fontStyle: 'italic' }}>{m.toolCalls.length ? 'Working…' : 'Thinking…'}</div>
      ) : (
        <div
          data-assistant-answer=""
          style={{ background: 'var(--bg-elevated)', border: '1px solid var(--border)', borderRadius: '2px 10px 10px 10px', padding: '7px 10px' }}
        >
          <MarkdownView content={m.content} />
        </div>
      )}
    </div>
  );
}

/** The grip of the top-left corner: the panel grows to the left and upwards. */
function useResize(size: PanelSize, setSize: (s: PanelSize) => void) {
  return (e: ReactPointerEvent<HTMLElement>) => {
    e.preventDefault();
    const start = { x: e.clientX, y: e.clientY, size };
    const onMove = (ev: PointerEvent) => setSize(resizedPanel(start.size, ev.clientX - start.x, ev.clientY - start.y));
    const onUp = () => {
      window.removeEventListener('pointermove', onMove);
      window.removeEventListener('pointerup', onUp);
    };
    window.addEventListener('pointermove', onMove);
    window.addEventListener('pointerup', onUp);
  };
}

export interface ChatPanelProps {
  open: boolean;
  name: string;
  prefill: Prefill | null;
}

export default function ChatPanel({ open, name, prefill }: ChatPanelProps) {
  const [messages, setMessages] = useState<Message[]>([]);
  const [input, setInput] = useState('');
  const [streaming, setStreaming] = useState(false);
  const [size, setSize] = useState<PanelSize>(PANEL_DEFAULT);
  const historyAsked = useRef(false);
  const inputRef = useRef<HTMLTextAreaElement>(null);
  const { listRef, onScroll } = useFollowScroll<HTMLDivElement>([messages, open]);

  const { underlying } = useUnderlying();
  const { pathname } = useLocation();
  const focus = focusSymbol(underlying, pathname);
  const fundamentals = useFundamentals();
  const { settings } = useSettings();

  const gripTip = useTooltip('Drag to resize');
  const startResize = useResize(size, setSize);

  // The stored thread, once per page life, the first time the panel opens.
  useEffect(() => {
    if (!open || historyAsked.current) return;
    historyAsked.current = true;
    api.chatHistory(THREAD_ID).then(
      // What was said before the answer came stays after the stored thread.
      (answer) => setMessages((local) => [...historyMessages(answer), ...local]),
      () => {},
    );
  }, [open]);

  useEffect(() => {
    if (!open) return;
    const timer = setTimeout(() => inputRef.current?.focus(), 100);
    return () => clearTimeout(timer);
  }, [open]);

  useEffect(() => {
    if (prefill) setInput(prefill.text);
  }, [prefill]);

  const send = async () => {
    const text = input.trim();
    if (text === '' || streaming) return;
    const answerMessage = message('assistant', '', { pending: true });
    const key = answerMessage.key;
    setMessages((ms) => [...ms, message('user', text), answerMessage]);
    setInput('');
    setStreaming(true);
    // A cleared thread drops the answer still streaming into it.
    const update = (next: Partial<Message>) => setMessages((ms) => ms.map((m) => (m.key === key ? { ...m, ...next } : m)));

    const brief = focus !== null && fundamentals.symbol?.toUpperCase() === focus && fundamentals.text.trim() !== '' ? fundamentals.text : null;
    const body = {
      message: text,
      thread_id: THREAD_ID,
      ...(focus !== null ? { symbol: focus } : {}),
      ...(brief !== null ? { fundamentals: brief } : {}),
      zilo_settings: {
        roll_dte: settings.rollDte,
        put_close_target: settings.putCloseTarget,
        floor_breach_threshold: settings.floorBreachThreshold,
        tes_close_threshold: settings.tesCloseThreshold,
        cc_above_cb_close_target: settings.ccAboveCbCloseTarget,
        cc_below_cb_close_target: settings.ccBelowCbCloseTarget,
      },
    };
    let answer = '';
    let calls: ToolCall[] = [];
    const onEvent = (event: StreamEvent) => {
      if (typeof event.text === 'string') {
        answer += event.text;
        update({ content: answer, toolCalls: calls, pending: false });
      } else if (event.tool_call !== undefined) {
        const call = toolCallOf(event);
        if (call) calls = [...calls, call];
        update({ content: answer, toolCalls: calls, pending: true });
      } else if (event.error !== undefined && event.error !== null) {
        update({ content: `Error: ${String(event.error)}`, toolCalls: [], pending: false });
      }
    };
    try {
      const init = { method: 'POST', headers: { 'Content-Type': 'application/json' }, body: JSON.stringify(body) };
      await requestEventStream('/api/chat', init, onEvent, 'Chat error: ');
      // An answer that ended without text shows what it has rather than waiting for ever.
      update({ pending: false });
    } catch (err) {
      update({ content: `Sorry, something went wrong: ${errorText(err)}`, toolCalls: [], pending: false });
    } finally {
      setStreaming(false);
    }
  };

  const clear = async () => {
    await api.clearChat(THREAD_ID).catch(() => {});
    setMessages([]);
  };

  return (
    // A frame over the whole window keeps the panel inside it at any zoom and window size.
    <div
      style={{
        position: 'fixed',
        inset: 0,
        zIndex: 950,
        pointerEvents: 'none',
        display: open ? 'flex' : 'none',
        alignItems: 'flex-end',
        justifyContent: 'flex-end',
        padding: '24px 24px 84px',
      }}
    >
      <section
        role="dialog"
        aria-label={`Chat with ${name}`}
        hidden={!open}
        style={{
          position: 'relative',
          pointerEvents: 'auto',
          width: size.width,
          height: size.height,
          maxWidth: '100%',
          maxHeight: '100%',
          display: 'flex',
          flexDirection: 'column',
          background: 'var(--bg-surface)',
          border: '1px solid var(--border-muted)',
          borderRadius: 12,
          boxShadow: '0 24px 64px rgba(0, 0, 0, 0.45), 0 4px 16px rgba(0, 0, 0, 0.25)',
          overflow: 'hidden',
        }}
      >
        <div
          aria-label="Drag to resize"
          {...gripTip}
          onPointerDown={startResize}
          style={{
            position: 'absolute',
            left: 0,
            top: 0,
            width: 18,
            height: 18,
            cursor: 'nwse-resize',
            zIndex: 1,
            background: `linear-gradient(135deg, var(--text-dim) 0 2px, transparent 2px 5px, var(--text-dim) 5px 6px, transparent 6px)`,
            opacity: 0.5,
            borderTopLeftRadius: 12,
          }}
        />
        <header
          style={{ display: 'flex', alignItems: 'center', gap: 10, padding: '12px 14px 10px 22px', borderBottom: '1px solid var(--border)', flexShrink: 0 }}
        >
          <LetterSquare letter={initialOf(name)} size={24} background={ORANGE} />
          <div style={{ flex: 1, minWidth: 0 }}>
            <div style={{ fontSize: 13, fontWeight: 700, color: 'var(--text-primary)', overflow: 'hidden', textOverflow: 'ellipsis', whiteSpace: 'nowrap' }}>
              {name}
            </div>
            <div data-chat-focus="" style={{ fontSize: 11, color: 'var(--text-dim)' }}>
              {focus !== null ? `Focused on ${focus}` : 'Trading desk intelligence'}
            </div>
          </div>
          <ChatClearButton tooltip="Clear history" onClear={() => void clear()} />
        </header>
        <div
          ref={listRef}
          onScroll={onScroll}
          data-chat-messages=""
          style={{ flex: 1, minHeight: 0, overflowY: 'auto', padding: '12px 14px', display: 'flex', flexDirection: 'column', gap: 10 }}
        >
          {messages.length === 0 ? (
            <div style={{ margin: 'auto', textAlign: 'center', color: 'var(--text-dim)', maxWidth: 280 }}>
              <div style={{ fontSize: 26, color: ORANGE, marginBottom: 8 }}>◈</div>
              <div style={{ fontSize: 12, lineHeight: 1.6 }}>Ask about any position, analyze a symbol, or ask general options questions.</div>
            </div>
          ) : (
            messages.map((m) => (m.role === 'user' ? <UserMessage key={m.key} content={m.content} /> : <AssistantMessage key={m.key} m={m} name={name} />))
          )}
        </div>
        <ChatComposer
          inputRef={inputRef}
          rows={4}
          value={input}
          onChange={setInput}
          onSend={() => void send()}
          placeholder={`Ask ${name} anything…`}
          busy={streaming}
          sendColor="var(--accent)"
        />
      </section>
    </div>
  );
}
