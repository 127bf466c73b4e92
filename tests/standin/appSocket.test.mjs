import { after, before, beforeEach, describe, test } from 'node:test'
import assert from 'node:assert/strict'
import { request as httpRequest } from 'node:http'
import WebSocket from 'ws'
import { caCertificate, startStandin } from './server.mjs'
import { issueTokens } from './routes/auth.mjs'

const free = { api1: 0, api2: 0, api3: 0, api4: 0, short: 0, help: 0, media: 0 }
let standin

const socketUrl = () => `wss://127.0.0.1:${standin.hosts.api2.port}/events/ws/connect`

// Opens a client; resolves with it and what it saw, or with the refusal.
function open(headers, url = socketUrl()) {
  return new Promise((done) => {
    const ws = new WebSocket(url, { ca: caCertificate(), headers })
    const seen = { messages: [], close: undefined, error: undefined }
    ws.on('message', (data) => seen.messages.push(data.toString()))
    ws.on('close', (code, reason) => (seen.close = { code, reason: reason.toString() }))
    ws.on('error', (error) => (seen.error = error))
    ws.on('open', () => done({ ws, seen }))
    ws.on('unexpected-response', (_req, res) => done({ refused: res.statusCode }))
  })
}

const closed = (ws) => new Promise((done) => (ws.readyState === WebSocket.CLOSED ? done() : ws.once('close', done)))

function control(method, path, body) {
  return new Promise((done, fail) => {
    const req = httpRequest({ host: '127.0.0.1', port: standin.controlPort, method, path }, (res) => {
      const chunks = []
      res.on('data', (c) => chunks.push(c))
      res.on('end', () => done(JSON.parse(Buffer.concat(chunks).toString() || 'null')))
    })
    req.on('error', fail)
    req.end(body === undefined ? undefined : JSON.stringify(body))
  })
}

async function until(check) {
  for (let i = 0; i < 200; i++) {
    if (check()) return
    await new Promise((r) => setTimeout(r, 10))
  }
  throw new Error('condition not reached')
}

before(async () => {
  standin = await startStandin({ ports: free, controlPort: 0 })
})
after(() => standin.stop())
beforeEach(() => standin.reset())

describe('handshake', () => {
  const cases = [
    ['no token', () => ({}), 401],
    ['an unknown token', () => ({ authorization: 'Bearer acc-unknown' }), 401],
    ['"Bearer undefined"', () => ({ authorization: 'Bearer undefined' }), 401],
    ['a token the stand-in issued', () => ({ authorization: `Bearer ${issueTokens(standin.state.accounts).accessToken}` }), undefined],
  ]
  for (const [name, headers, refused] of cases) {
    test(`${name}: ${refused ? 'refused with ' + refused : 'accepted'}`, async () => {
      const result = await open({ ...headers(), 'velmora-from': 'desktop/win/2.4.0' })
      assert.equal(result.refused, refused)
      const [handshake] = standin.appSocket.log.handshakes
      assert.equal(handshake.accepted, refused === undefined)
      assert.equal(handshake.headers['velmora-from'], 'desktop/win/2.4.0')
      result.ws?.terminate()
    })
  }

  test('another path or another host carries no socket', async () => {
    const headers = { authorization: `Bearer ${issueTokens(standin.state.accounts).accessToken}` }
    assert.equal((await open(headers, socketUrl().replace('/events/ws/connect', '/ws/other'))).refused, 404)
    const elsewhere = await new Promise((done) => {
      const ws = new WebSocket(`wss://127.0.0.1:${standin.hosts.api3.port}/events/ws/connect`, { ca: caCertificate(), headers })
      ws.on('error', () => done('failed'))
      ws.on('open', () => done('opened'))
    })
    assert.equal(elsewhere, 'failed')
  })
})

describe('an open socket', () => {
  async function signedIn() {
    const token = issueTokens(standin.state.accounts).accessToken
    return open({ authorization: `Bearer ${token}` })
  }

  test('frames from the client are logged in order and the server can send', async () => {
    const { ws, seen } = await signedIn()
    const frame = JSON.stringify({ key: 'send_watch_data', value: { anime_id: 3, episode: 2, time: 61 } })
    ws.send(frame)
    ws.send('второй')
    await until(() => standin.appSocket.log.frames.length === 2)
    assert.deepEqual(standin.appSocket.log.frames.map((f) => f.text), [frame, 'второй'])
    await control('POST', '/socket/send', { text: '{"key":"hello"}' })
    await until(() => seen.messages.length === 1)
    assert.deepEqual(seen.messages, ['{"key":"hello"}'])
    ws.terminate()
  })

  test('close sends a close frame with its code and reason', async () => {
    const { ws, seen } = await signedIn()
    await control('POST', '/socket/close', { code: 4001, reason: 'bye' })
    await closed(ws)
    assert.deepEqual(seen.close, { code: 4001, reason: 'bye' })
    await until(() => standin.appSocket.open === 0)
  })

  test('drop cuts the connection without a close frame', async () => {
    const { ws, seen } = await signedIn()
    await control('POST', '/socket/drop')
    await closed(ws)
    assert.equal(seen.close.code, 1006)
    const state = await control('GET', '/socket')
    assert.equal(state.open, 0)
    assert.equal(state.handshakes.length, 1)
  })

  test('reset drops open sockets and empties the logs', async () => {
    const { ws } = await signedIn()
    ws.send('x')
    await until(() => standin.appSocket.log.frames.length === 1)
    await standin.reset()
    await closed(ws)
    assert.deepEqual(standin.appSocket.log, { handshakes: [], frames: [], closes: [] })
  })
})

describe('other socket paths', () => {
  test('a socket endpoint on any path of every API host, with its own rule and log', async () => {
    const hub = standin.socket('/ws3/connect', {
      accept: ({ query }) => query.get('subs')?.startsWith('hub_') || 400,
      open: (ws, ctx) => ws.send(`hello ${ctx.host}`),
      message: (ws, text) => ws.send(`echo ${text}`),
    })
    try {
      for (const name of ['api1', 'api3']) {
        const { ws, seen } = await open({}, `wss://127.0.0.1:${standin.hosts[name].port}/ws3/connect?subs=hub_k`)
        ws.send('hi')
        await until(() => seen.messages.length === 2)
        assert.deepEqual(seen.messages, [`hello ${name}`, 'echo hi'])
        ws.terminate()
      }
      assert.equal((await open({}, `wss://127.0.0.1:${standin.hosts.api2.port}/ws3/connect?subs=other`)).refused, 400)
      assert.deepEqual(hub.log.handshakes.map((h) => [h.host, h.accepted]), [['api1', true], ['api3', true], ['api2', false]])

      const { ws, seen } = await open({}, `wss://127.0.0.1:${standin.hosts.api4.port}/ws3/connect?subs=hub_k`)
      await control('POST', `/sockets/${encodeURIComponent('/ws3/connect')}/send`, { text: 'from control' })
      await until(() => seen.messages.includes('from control'))
      assert.equal((await control('GET', `/sockets/${encodeURIComponent('/ws3/connect')}`)).open, 1)
      await standin.reset()
      await closed(ws)
      assert.deepEqual(hub.log.handshakes, [])
    } finally {
      hub.stop()
    }
  })
})
