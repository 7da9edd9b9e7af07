// STAND-INS, until the sidecar serves the assistant's routes itself: POST /api/chat (the event
// stream), GET and DELETE /api/chat/history and GET /api/orvell/prefs, answered by their
// documented contracts. The chat stand-in talks to the test's Messages API stub exactly as the
// sidecar will (ANTHROPIC_BASE_URL, the key, up to 8 tool rounds), so the same tests run
// unchanged on the real routes. Each stand-in retires by itself once the sidecar has the route
// (see standIns.ts); when all of them have, delete this file and its entry in standIns.ts.

import path from 'node:path';
import type { Sidecar } from './sidecar';
import { queryJson } from './sqlite';
import type { StandInAnswer, StandInRequest } from './standIns';

interface StoredMessage {
  id: number;
  thread_id: string;
  role: 'user' | 'assistant';
  content: string;
  created_at: string;
}

// The chat_messages table of each sidecar's desk.db, kept here while the sidecar has none.
const threads = new Map<string, StoredMessage[]>();
let nextId = 1;

function messagesOf(sidecar: Sidecar): StoredMessage[] {
  let list = threads.get(sidecar.dataDir);
  if (!list) threads.set(sidecar.dataDir, (list = []));
  return list;
}

function store(sidecar: Sidecar, threadId: string, role: StoredMessage['role'], content: string): void {
  const now = new Date().toISOString().replace('T', ' ').slice(0, 19);
  messagesOf(sidecar).push({ id: nextId++, thread_id: threadId, role, content, created_at: now });
}

const event = (data: unknown) => `data: ${JSON.stringify(data)}\n\n`;

interface ModelRound {
  text: string;
  toolUses: Array<{ id: string; name: string; input: Record<string, unknown> }>;
  stopReason: string;
}

/** The members of the streamed API's events that the stand-in reads. */
interface ApiEvent {
  type?: string;
  index?: number;
  content_block?: { type?: string; id?: string; name?: string };
  delta?: { type?: string; text?: string; partial_json?: string; stop_reason?: string };
}

/** Reads one streamed Messages API answer (the stub sends it whole). */
function parseRound(body: string): ModelRound {
  const round: ModelRound = { text: '', toolUses: [], stopReason: '' };
  const partial = new Map<number, { id: string; name: string; json: string }>();
  for (const line of body.split('\n')) {
    if (!line.startsWith('data: ')) continue;
    const ev = JSON.parse(line.slice(6)) as ApiEvent;
    if (ev.type === 'content_block_start' && ev.content_block?.type === 'tool_use') {
      partial.set(ev.index ?? 0, { id: ev.content_block.id ?? '', name: ev.content_block.name ?? '', json: '' });
    } else if (ev.type === 'content_block_delta' && ev.delta?.type === 'text_delta') {
      round.text += ev.delta.text;
    } else if (ev.type === 'content_block_delta' && ev.delta?.type === 'input_json_delta') {
      const tool = partial.get(ev.index ?? 0);
      if (tool) tool.json += ev.delta.partial_json ?? '';
    } else if (ev.type === 'message_delta') {
      round.stopReason = ev.delta?.stop_reason ?? '';
    }
  }
  for (const t of partial.values()) round.toolUses.push({ id: t.id, name: t.name, input: t.json ? JSON.parse(t.json) : {} });
  return round;
}

async function chat(sidecar: Sidecar, req: StandInRequest): Promise<StandInAnswer> {
  const key = sidecar.env.ANTHROPIC_API_KEY ?? '';
  const base = sidecar.env.ANTHROPIC_BASE_URL ?? '';
  if (!key || !base) return { status: 503, body: { detail: 'ANTHROPIC_API_KEY not configured' } };
  const body = JSON.parse(req.body || '{}') as { message?: unknown; thread_id?: unknown };
  const message = typeof body.message === 'string' ? body.message.trim() : '';
  if (!message) return { status: 400, body: { detail: 'message is required' } };
  const threadId = typeof body.thread_id === 'string' ? body.thread_id : 'default';
  store(sidecar, threadId, 'user', message);

  const conversation: unknown[] = messagesOf(sidecar)
    .filter((m) => m.thread_id === threadId)
    .slice(-40)
    .map((m) => ({ role: m.role, content: m.content }));
  let out = '';
  let answer = '';
  try {
    for (let round = 0; round < 8; round++) {
      const res = await fetch(`${base}/v1/messages`, {
        method: 'POST',
        headers: { 'x-api-key': key, 'anthropic-version': '2023-06-01', 'content-type': 'application/json' },
        body: JSON.stringify({ model: 'claude-e2e', max_tokens: 16000, stream: true, messages: conversation }),
      });
      const text = await res.text();
      if (!res.ok) throw new Error(`Anthropic API error ${res.status}: ${text}`);
      const r = parseRound(text);
      if (r.text) out += event({ text: r.text });
      answer += r.text;
      if (r.stopReason !== 'tool_use') break;
      conversation.push({ role: 'assistant', content: r.toolUses.map((t) => ({ type: 'tool_use', ...t })) });
      for (const t of r.toolUses) out += event({ tool_call: { name: t.name, input: t.input } });
      conversation.push({ role: 'user', content: r.toolUses.map((t) => ({ type: 'tool_result', tool_use_id: t.id, content: '{"positions": []}' })) });
    }
  } catch (err) {
    // As the sidecar does: the error, nothing stored, no done.
    return { status: 200, contentType: 'text/event-stream', body: out + event({ error: err instanceof Error ? err.message : String(err) }) };
  }
  store(sidecar, threadId, 'assistant', answer);
  return { status: 200, contentType: 'text/event-stream', body: out + event({ done: true }) };
}

function threadOf(req: StandInRequest): string {
  return new URLSearchParams(req.search).get('thread_id') ?? 'default';
}

async function history(sidecar: Sidecar, req: StandInRequest): Promise<StandInAnswer> {
  const thread = threadOf(req);
  return { status: 200, body: messagesOf(sidecar).filter((m) => m.thread_id === thread).slice(0, 100) };
}

async function clearHistory(sidecar: Sidecar, req: StandInRequest): Promise<StandInAnswer> {
  const thread = threadOf(req);
  threads.set(sidecar.dataDir, messagesOf(sidecar).filter((m) => m.thread_id !== thread));
  return { status: 200, body: { cleared: thread } };
}

async function prefs(sidecar: Sidecar): Promise<StandInAnswer> {
  const rows = queryJson<{ key: string; value: string }>(path.join(sidecar.dataDir, 'desk.db'), "SELECT key, value FROM config WHERE key LIKE 'orvell_%';");
  const value = (k: string) => rows.find((r) => r.key === k)?.value ?? '';
  return {
    status: 200,
    body: {
      preset: value('orvell_preset') || 'wheel_purist',
      about_user: value('orvell_about_user'),
      response_style: value('orvell_response_style'),
      assistant_name: value('orvell_assistant_name') || 'Orvell',
      available_presets: [],
    },
  };
}

export const CHAT_STAND_INS: Record<string, (sidecar: Sidecar, req: StandInRequest) => Promise<StandInAnswer>> = {
  'POST /api/chat': chat,
  'GET /api/chat/history': history,
  'DELETE /api/chat/history': clearHistory,
  'GET /api/orvell/prefs': prefs,
};
