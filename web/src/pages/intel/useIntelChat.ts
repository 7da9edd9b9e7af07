// The chat about the analysed symbol: its thread, messages, input and the streamed answer. Kept
// by the page, so that the thread and a question typed or handed over outlive a new analysis.

import { useCallback, useEffect, useRef, useState } from 'react';
import { api } from '../../api/api';
import { requestEventStream, type StreamEvent } from '../../api/eventStream';
import { historyEntries } from '../../app/chat/chatRules';
import { useFundamentals } from '../../app/selections/FundamentalsContext';

export interface IntelMessage {
  key: number;
  role: 'user' | 'assistant';
  content: string;
  pending: boolean;
}

let nextKey = 1;
const message = (role: IntelMessage['role'], content: string, pending = false): IntelMessage => ({ key: nextKey++, role, content, pending });

/** The chat thread bound to a symbol. */
export const threadOf = (symbol: string | null) => `intel:${symbol ?? 'default'}`;

export interface IntelChatState {
  messages: IntelMessage[];
  input: string;
  setInput: (text: string) => void;
  streaming: boolean;
  send: () => void;
  clear: () => void;
}

export function useIntelChat(symbol: string | null): IntelChatState {
  const [messages, setMessages] = useState<IntelMessage[]>([]);
  const [input, setInput] = useState('');
  const [streaming, setStreaming] = useState(false);
  const fundamentals = useFundamentals();
  const thread = threadOf(symbol);
  const threadRef = useRef(thread);
  threadRef.current = thread;

  // Each symbol's own thread; what is said before its history arrives stays after it.
  useEffect(() => {
    let live = true;
    setMessages([]);
    api.chatHistory(thread).then(
      (answer) => {
        if (live) setMessages((local) => [...historyEntries(answer).map((e) => message(e.role, e.content)), ...local]);
      },
      () => {},
    );
    return () => {
      live = false;
    };
  }, [thread]);

  const send = useCallback(() => {
    const text = input.trim();
    if (text === '' || streaming) return;
    const answerMessage = message('assistant', '', true);
    setMessages((ms) => [...ms, message('user', text), answerMessage]);
    setInput('');
    setStreaming(true);
    const update = (next: Partial<IntelMessage>) => setMessages((ms) => ms.map((m) => (m.key === answerMessage.key ? { ...m, ...next } : m)));
    const brief = symbol !== null && fundamentals.symbol === symbol && fundamentals.text.trim() !== '' ? fundamentals.text : null;
    const body = { message: text, thread_id: thread, ...(brief !== null ? { fundamentals: brief } : {}) };
    let answer = '';
    const onEvent = (event: StreamEvent) => {
      if (typeof event.text === 'string') {
        answer += event.text;
        update({ content: answer, pending: false });
      } else if (event.error !== undefined && event.error !== null) {
        update({ content: `Error: ${String(event.error)}`, pending: false });
      }
    };
    const init = { method: 'POST', headers: { 'Content-Type': 'application/json' }, body: JSON.stringify(body) };
    requestEventStream('/api/chat', init, onEvent, 'Chat error: ')
      .then(
        () => update({ pending: false }),
        (err: unknown) => update({ content: `Error: ${err instanceof Error ? err.message : String(err)}`, pending: false }),
      )
      .finally(() => setStreaming(false));
  }, [input, streaming, symbol, thread, fundamentals.symbol, fundamentals.text]);

  const clear = useCallback(() => {
    const cleared = thread;
    void api
      .clearChat(cleared)
      .catch(() => {})
      .then(() => {
        if (threadRef.current === cleared) setMessages([]);
      });
  }, [thread]);

  return { messages, input, setInput, streaming, send, clear };
}
