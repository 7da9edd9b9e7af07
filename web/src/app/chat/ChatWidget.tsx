// The floating assistant of every window. Only this launcher is in the first script; the
// panel, with the Markdown renderer, loads the first time it opens.

import { lazy, Suspense, useEffect, useState } from 'react';
import { get } from '../../api/client';
import { useTooltip } from '../../widgets/Tooltip';
import { useAssistantStatus } from '../assistant/AssistantStatusContext';
import { assistantName, DEFAULT_ASSISTANT_NAME, initialOf, ORANGE } from './assistantName';

/** Window event, detail {message?}: opens the panel, with the message in its input when given. */
export const OPEN_CHAT_EVENT = 'tamsel:open';
/** Window event after the assistant preferences were saved: the name is read again. */
export const PREFS_CHANGED_EVENT = 'tamsel:prefs-changed';

const ChatPanel = lazy(() => import('./ChatPanel'));

/** A question handed to the panel; `seq` tells a repeated question from the same one. */
export interface Prefill {
  text: string;
  seq: number;
}

function useAssistantName(): string {
  const [name, setName] = useState(DEFAULT_ASSISTANT_NAME);
  useEffect(() => {
    let live = true;
    const load = () => {
      get('/orvell/prefs').then(
        (prefs) => live && setName((current) => assistantName(prefs, current)),
        () => {},
      );
    };
    load();
    window.addEventListener(PREFS_CHANGED_EVENT, load);
    return () => {
      live = false;
      window.removeEventListener(PREFS_CHANGED_EVENT, load);
    };
  }, []);
  return name;
}

function ChatLauncher() {
  const name = useAssistantName();
  const [open, setOpen] = useState(false);
  // Once opened the panel stays mounted (hidden when closed): messages and a streaming answer live on.
  const [mounted, setMounted] = useState(false);
  const [prefill, setPrefill] = useState<Prefill | null>(null);
  const tooltip = useTooltip(`Chat with ${name}`);

  useEffect(() => {
    const onOpen = (e: Event) => {
      const detail = (e as CustomEvent<unknown>).detail;
      const message = detail !== null && typeof detail === 'object' ? (detail as { message?: unknown }).message : undefined;
      if (typeof message === 'string' && message !== '') setPrefill((p) => ({ text: message, seq: (p?.seq ?? 0) + 1 }));
      setMounted(true);
      setOpen(true);
    };
    window.addEventListener(OPEN_CHAT_EVENT, onOpen);
    return () => window.removeEventListener(OPEN_CHAT_EVENT, onOpen);
  }, []);

  return (
    <>
      {mounted && (
        <Suspense fallback={null}>
          <ChatPanel open={open} name={name} prefill={prefill} />
        </Suspense>
      )}
      <button
        type="button"
        aria-label={`Chat with ${name}`}
        aria-expanded={open}
        data-chat-launcher=""
        {...tooltip}
        onClick={() => {
          setMounted(true);
          setOpen((o) => !o);
        }}
        style={{
          position: 'fixed',
          right: 24,
          bottom: 24,
          zIndex: 950,
          width: 48,
          height: 48,
          borderRadius: '50%',
          border: open ? '1px solid var(--border-muted)' : 'none',
          cursor: 'pointer',
          fontSize: open ? 24 : 20,
          fontWeight: 700,
          lineHeight: 1,
          color: open ? 'var(--text-primary)' : '#fff',
          background: open ? 'var(--bg-elevated)' : ORANGE,
          boxShadow: open ? '0 6px 20px rgba(0, 0, 0, 0.35)' : `0 4px 18px ${ORANGE}80, 0 0 0 4px ${ORANGE}26`,
        }}
      >
        {open ? '×' : initialOf(name)}
      </button>
    </>
  );
}

/** The launcher and its panel, only while the assistant is configured. */
export function ChatWidget() {
  const { hasTamsel } = useAssistantStatus();
  return hasTamsel ? <ChatLauncher /> : null;
}
