// @vitest-environment node
import { describe, expect, it } from 'vitest';
import { readEventStream, type StreamEvent } from './eventStream';

/** A streamed answer made of the given byte chunks. */
function streamOf(chunks: Uint8Array[]): Response {
  const body = new ReadableStream<Uint8Array>({
    start(controller) {
      for (const c of chunks) controller.enqueue(c);
      controller.close();
    },
  });
  return new Response(body);
}

const bytes = (text: string) => new TextEncoder().encode(text);

function split(all: Uint8Array, size: number): Uint8Array[] {
  const out: Uint8Array[] = [];
  for (let i = 0; i < all.length; i += size) out.push(all.slice(i, i + size));
  return out;
}

async function read(chunks: Uint8Array[]): Promise<StreamEvent[]> {
  const events: StreamEvent[] = [];
  await readEventStream(streamOf(chunks), (e) => events.push(e));
  return events;
}

const ANSWER =
  'data: {"text": "Margin — "}\n\n' +
  'data: {"text": "fine 🚀"}\n\n' +
  'data: not json\n\n' +
  ': a comment line\n' +
  'data: {"tool_call": {"name": "get_positions", "input": {}}}\n\n' +
  'data: {"done": true}\n\n' +
  'data: {"text": "after done"}\n\n';

const EXPECTED = [
  { text: 'Margin — ' },
  { text: 'fine 🚀' },
  { tool_call: { name: 'get_positions', input: {} } },
  { done: true },
];

describe('readEventStream', () => {
  it.each([
    { name: 'whole', size: Number.MAX_SAFE_INTEGER },
    { name: 'one byte at a time (characters split between chunks)', size: 1 },
    { name: 'in chunks of 7 bytes', size: 7 },
  ])('reads an answer that arrives $name the same, skipping bad lines and stopping at done', async ({ size }) => {
    expect(await read(split(bytes(ANSWER), size))).toEqual(EXPECTED);
  });

  it('stops after an error event', async () => {
    const events = await read([bytes('data: {"text": "a"}\n\ndata: {"error": "overloaded"}\n\ndata: {"text": "b"}\n\n')]);
    expect(events).toEqual([{ text: 'a' }, { error: 'overloaded' }]);
  });

  it('ends with the body, also without a done event', async () => {
    expect(await read([bytes('data: {"text": "a"}\n\n')])).toEqual([{ text: 'a' }]);
  });
});
