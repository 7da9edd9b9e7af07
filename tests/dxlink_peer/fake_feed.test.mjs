// The fake DXLink feed of the C++ tests, checked by the official dxLink client: if this client
// can authorize, subscribe and read the fake's compact records, the sidecar's client is
// tested against a server that speaks the real protocol.
//
// FAKE_DXLINK_SERVER names the built fake_dxlink_server program.
import { test } from 'node:test'
import assert from 'node:assert/strict'

import { DXLinkWebSocketClient } from '@dxfeed/dxlink-websocket-client'
import { DXLinkFeed, FeedContract, FeedDataFormat } from '@dxfeed/dxlink-feed'

import { startFakeProgram } from '../fakes/fake_program.mjs'

const OPTION = '.AAPL250117C250'
const UNDERLYING = 'AAPL'

const EVENTS = [
  { eventType: 'Greeks', eventSymbol: OPTION, price: 5.25, volatility: 0.31, delta: 0.52,
    gamma: 0.04, theta: -0.12, rho: 0.08, vega: 0.21 },
  { eventType: 'Quote', eventSymbol: UNDERLYING, bidPrice: 189.5, askPrice: 189.7, bidSize: 3,
    askSize: 4 },
  { eventType: 'Quote', eventSymbol: OPTION, bidPrice: 5.2, askPrice: 5.3, bidSize: 10,
    askSize: 12 },
]

// The fields the sidecar's client asks for.
const FIELDS = {
  Greeks: ['eventType', 'eventSymbol', 'price', 'volatility', 'delta', 'gamma', 'theta', 'rho',
    'vega'],
  Quote: ['eventType', 'eventSymbol', 'bidPrice', 'askPrice', 'bidSize', 'askSize'],
}

async function startFake(events) {
  const fake = await startFakeProgram('FAKE_DXLINK_SERVER', events)
  const [url, token] = fake.words
  return { url, token, stop: fake.stop }
}

// Resolves once `done(received)` holds; fails after a generous bound instead of hanging.
function collect(feed, done) {
  const received = []
  return new Promise((resolve, reject) => {
    const timer = setTimeout(() => reject(new Error(`no complete data: ${JSON.stringify(received)}`)),
      10_000)
    feed.addEventListener((events) => {
      received.push(...events)
      if (done(received)) {
        clearTimeout(timer)
        resolve(received)
      }
    })
  })
}

test('the official client authorizes, subscribes Greeks and Quote and reads the records', async () => {
  const fake = await startFake(EVENTS)
  const client = new DXLinkWebSocketClient()
  try {
    const authorized = new Promise((resolve) => {
      client.addAuthStateChangeListener((state) => {
        if (state === 'AUTHORIZED') resolve(state)
      })
    })
    client.setAuthToken(fake.token)
    client.connect(fake.url)
    assert.equal(await authorized, 'AUTHORIZED')

    const feed = new DXLinkFeed(client, FeedContract.AUTO)
    feed.configure({
      acceptAggregationPeriod: 10,
      acceptDataFormat: FeedDataFormat.COMPACT,
      acceptEventFields: FIELDS,
    })
    const records = collect(feed, (got) => got.length >= 3)
    feed.addSubscriptions(
      { type: 'Greeks', symbol: OPTION },
      { type: 'Quote', symbol: UNDERLYING },
      { type: 'Quote', symbol: OPTION },
    )
    const got = await records

    const greeks = got.find((e) => e.eventType === 'Greeks' && e.eventSymbol === OPTION)
    assert.ok(greeks, 'a Greeks record')
    assert.equal(greeks.delta, 0.52)
    assert.equal(greeks.volatility, 0.31)
    assert.equal(greeks.price, 5.25)
    const quote = got.find((e) => e.eventType === 'Quote' && e.eventSymbol === UNDERLYING)
    assert.ok(quote, 'a Quote record of the underlying')
    assert.equal(quote.bidPrice, 189.5)
    assert.equal(quote.askPrice, 189.7)
    assert.ok(got.some((e) => e.eventType === 'Quote' && e.eventSymbol === OPTION))
  } finally {
    client.close()
    await fake.stop()
  }
})

test('a wrong token is not authorized', async () => {
  const fake = await startFake(EVENTS)
  const client = new DXLinkWebSocketClient()
  try {
    const states = []
    const refused = new Promise((resolve) => {
      client.addErrorListener((error) => resolve(error))
    })
    client.addAuthStateChangeListener((state) => states.push(state))
    client.setAuthToken('not-the-token')
    client.connect(fake.url)
    const error = await refused
    assert.equal(error.type, 'UNAUTHORIZED')
    assert.ok(!states.includes('AUTHORIZED'))
  } finally {
    client.close()
    await fake.stop()
  }
})
