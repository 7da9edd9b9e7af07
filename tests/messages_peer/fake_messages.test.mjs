// The fake Messages API of the C++ tests, checked by the official TypeScript SDK: if this
// client streams each scripted turn and reads back the text, tool inputs, thinking signatures
// and stop reasons the script holds, the sidecar's client is tested against a server that
// speaks the real protocol.
//
// FAKE_MESSAGES_SERVER names the built fake_messages_server program.
import { test } from 'node:test'
import assert from 'node:assert/strict'

import Anthropic from '@anthropic-ai/sdk'

import { startFakeProgram } from '../fakes/fake_program.mjs'

const PING = 'event: ping\ndata: {"type":"ping"}\n\n'
const UNKNOWN = 'event: future_thing\ndata: {"type":"future_thing"}\n\n'

// The turns the chat tests script: a thinking block and a tool use, then text whose pieces
// split multi-byte characters once the fake cuts the stream into 7-byte reads.
const TURNS = [
  {
    blocks: [
      { type: 'thinking', thinking: 'Look at the put.', signature: 'sig-Zx9==' },
      { type: 'tool_use', id: 'tu_1', name: 'list_positions', input: { symbol: 'XYZ' } },
    ],
    stop_reason: 'tool_use',
    extra_events: [PING, UNKNOWN],
  },
  { blocks: [{ type: 'text', pieces: ['Hold é', 't€ ', 'it.'] }], stop_reason: 'end_turn' },
  {
    blocks: [
      { type: 'redacted_thinking', data: 'EncryptedBlob==' },
      { type: 'text', pieces: ['Checking. '] },
      { type: 'tool_use', id: 'tu_2', name: 'list_signals', input: {} },
      { type: 'tool_use', id: 'tu_3', name: 'get_position',
        input: { position_id: 7, fields: ['dte', 'delta'], note: 'a "quoted" \\ value' } },
    ],
    stop_reason: 'tool_use',
  },
  { blocks: [{ type: 'text', pieces: ['I can'] }], stop_reason: 'refusal' },
]

async function startFake(script) {
  const fake = await startFakeProgram('FAKE_MESSAGES_SERVER', script)
  const [baseURL, apiKey] = fake.words
  // No retries: every request takes the next scripted answer.
  const client = new Anthropic({ baseURL, apiKey, maxRetries: 0, timeout: 10_000 })
  return { client, stop: fake.stop }
}

function request() {
  return {
    model: 'claude-test',
    max_tokens: 1024,
    messages: [{ role: 'user', content: 'What about XYZ?' }],
  }
}

// What the SDK's final message should hold for a scripted block.
function expectedBlock(block) {
  switch (block.type) {
    case 'text': return { type: 'text', text: block.pieces.join('') }
    case 'thinking': return { type: 'thinking', thinking: block.thinking, signature: block.signature }
    case 'redacted_thinking': return { type: 'redacted_thinking', data: block.data }
    case 'tool_use': return { type: 'tool_use', id: block.id, name: block.name, input: block.input }
    default: throw new Error(`unknown block ${block.type}`)
  }
}

function comparable(block) {
  const { type } = block
  if (type === 'text') return { type, text: block.text }
  if (type === 'thinking') return { type, thinking: block.thinking, signature: block.signature }
  if (type === 'redacted_thinking') return { type, data: block.data }
  return { type, id: block.id, name: block.name, input: block.input }
}

test('the official SDK streams every scripted turn as the script holds it', async () => {
  const fake = await startFake(TURNS)
  try {
    for (const turn of TURNS) {
      const stream = fake.client.messages.stream(request())
      const deltas = []
      const signatures = []
      stream.on('text', (delta) => deltas.push(delta))
      stream.on('signature', (signature) => signatures.push(signature))
      const message = await stream.finalMessage()

      assert.equal(message.role, 'assistant')
      assert.equal(message.stop_reason, turn.stop_reason)
      assert.deepEqual(message.content.map(comparable), turn.blocks.map(expectedBlock))
      const texts = turn.blocks.filter((b) => b.type === 'text')
      assert.equal(deltas.join(''), texts.map((b) => b.pieces.join('')).join(''))
      assert.deepEqual(signatures,
        turn.blocks.filter((b) => b.type === 'thinking').map((b) => b.signature))
    }
  } finally {
    await fake.stop()
  }
})

test('a refused request and an error event reach the SDK as the service errors they are', async () => {
  const overloaded = 'event: error\ndata: {"type":"error","error":{"type":"overloaded_error",' +
    '"message":"Overloaded"}}\n\n'
  const fake = await startFake([
    { error: { status: 429, type: 'rate_limit_error', message: 'Number of requests exceeded' } },
    { blocks: [{ type: 'text', pieces: ['partial'] }], extra_events: [overloaded] },
  ])
  try {
    await assert.rejects(fake.client.messages.stream(request()).finalMessage(), (error) => {
      assert.ok(error instanceof Anthropic.RateLimitError, String(error))
      assert.equal(error.status, 429)
      assert.equal(error.error.error.type, 'rate_limit_error')
      assert.equal(error.error.error.message, 'Number of requests exceeded')
      return true
    })
    await assert.rejects(fake.client.messages.stream(request()).finalMessage(), (error) => {
      assert.ok(error instanceof Anthropic.APIError, String(error))
      assert.equal(error.error.error.type, 'overloaded_error')
      assert.equal(error.error.error.message, 'Overloaded')
      return true
    })
  } finally {
    await fake.stop()
  }
})
