// A scripted Anthropic Messages API on 127.0.0.1: each request to /v1/messages takes the next
// round of the script and answers it as the streamed API does (message_start, content blocks
// with text or tool-use deltas, message_delta with the stop reason, message_stop), or with a
// refusal status. The sidecar reaches it through ANTHROPIC_BASE_URL.

import { startStub, type Stub, type StubAnswer } from './stubs';

export type Round =
  /** Text in pieces, then the end of the answer. */
  | { text: string[] }
  /** Optional text, then a call of one tool; the sidecar runs it and asks again. */
  | { text?: string[]; toolUse: { name: string; input: Record<string, unknown> } }
  /** An error status, as an overloaded or rate-limited API answers. */
  | { status: number; message: string };

export interface AnthropicStub extends Stub {
  /** The rounds still to come; `script` replaces them. */
  script(rounds: Round[]): void;
}

export const TEST_ANTHROPIC_KEY = 'sk-ant-test-e2e-key';

function sse(events: Array<[string, unknown]>): string {
  return events.map(([type, data]) => `event: ${type}\ndata: ${JSON.stringify(data)}\n\n`).join('');
}

let nextId = 1;

/** The streamed answer of one round. */
export function roundAnswer(round: Round): StubAnswer {
  if ('status' in round) {
    return { status: round.status, body: { type: 'error', error: { type: round.status === 429 ? 'rate_limit_error' : 'api_error', message: round.message } } };
  }
  const events: Array<[string, unknown]> = [];
  const id = `msg_e2e_${nextId++}`;
  events.push(['message_start', { type: 'message_start', message: { id, type: 'message', role: 'assistant', model: 'claude-e2e', content: [], stop_reason: null, usage: { input_tokens: 10, output_tokens: 0 } } }]);
  let index = 0;
  const pieces = round.text ?? [];
  if (pieces.length) {
    events.push(['content_block_start', { type: 'content_block_start', index, content_block: { type: 'text', text: '' } }]);
    for (const text of pieces) events.push(['content_block_delta', { type: 'content_block_delta', index, delta: { type: 'text_delta', text } }]);
    events.push(['content_block_stop', { type: 'content_block_stop', index }]);
    index += 1;
  }
  const tool = 'toolUse' in round ? round.toolUse : null;
  if (tool) {
    const json = JSON.stringify(tool.input);
    const half = Math.ceil(json.length / 2);
    events.push(['content_block_start', { type: 'content_block_start', index, content_block: { type: 'tool_use', id: `toolu_e2e_${nextId++}`, name: tool.name, input: {} } }]);
    for (const partial of [json.slice(0, half), json.slice(half)]) {
      events.push(['content_block_delta', { type: 'content_block_delta', index, delta: { type: 'input_json_delta', partial_json: partial } }]);
    }
    events.push(['content_block_stop', { type: 'content_block_stop', index }]);
  }
  events.push(['message_delta', { type: 'message_delta', delta: { stop_reason: tool ? 'tool_use' : 'end_turn', stop_sequence: null }, usage: { output_tokens: 20 } }]);
  events.push(['message_stop', { type: 'message_stop' }]);
  return { status: 200, body: sse(events), headers: { 'Content-Type': 'text/event-stream', 'Cache-Control': 'no-cache' } };
}

/** A Messages API that answers the scripted rounds in order; past the script, a short text. */
export async function startAnthropicStub(rounds: Round[] = []): Promise<AnthropicStub> {
  let queue = [...rounds];
  const stub = await startStub((req) => {
    if (req.method !== 'POST' || !req.url.startsWith('/v1/messages')) return { status: 404, body: { type: 'error', error: { type: 'not_found_error', message: req.url } } };
    if (req.headers['x-api-key'] !== TEST_ANTHROPIC_KEY) return { status: 401, body: { type: 'error', error: { type: 'authentication_error', message: 'invalid x-api-key' } } };
    return roundAnswer(queue.shift() ?? { text: ['(no scripted answer)'] });
  });
  return Object.assign(stub, {
    script(next: Round[]) {
      queue = [...next];
    },
  });
}
