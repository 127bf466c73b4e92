import { after, before, beforeEach, describe, test } from 'node:test'
import assert from 'node:assert/strict'
import { request as httpsRequest, Agent } from 'node:https'
import { request as httpRequest } from 'node:http'
import { caCertificate, PAGE_ORIGIN, splitPath, startStandin } from './server.mjs'

const agent = new Agent({ ca: caCertificate() })
const free = { api1: 0, api2: 0, api3: 0, api4: 0, short: 0, help: 0, media: 0 }
let standin

function call(url, { method = 'GET', headers = {}, body, tls = true } = {}) {
  return new Promise((done, fail) => {
    const send = tls ? httpsRequest : httpRequest
    const req = send(url, { method, headers, agent: tls ? agent : undefined }, (res) => {
      const chunks = []
      res.on('data', (c) => chunks.push(c))
      res.on('end', () => done({ status: res.statusCode, headers: res.headers, text: Buffer.concat(chunks).toString() }))
    })
    req.on('error', fail)
    req.end(body)
  })
}

before(async () => {
  standin = await startStandin({ ports: free, controlPort: 0 })
})
after(async () => {
  await standin.stop()
  agent.destroy()
})
beforeEach(() => standin.reset())

describe('routing', () => {
  test('splits the raw path before decoding', () => {
    assert.deepEqual(splitPath('folders/a%2Fb/items'), ['folders', 'a/b', 'items'])
    assert.deepEqual(splitPath('reports/catch/'), ['reports', 'catch', ''])
  })

  test('an encoded slash stays inside its segment and does not reach another route', async () => {
    standin.route('GET', 'folders/:title/items', ({ params }) => ({ json: params.title }))
    const hit = await call(standin.apiHosts[1] + 'folders/a%2Fb/items')
    assert.equal(JSON.parse(hit.text), 'a/b')
    const miss = await call(standin.apiHosts[1] + 'folders/a/b/items')
    assert.equal(miss.status, 404)
  })

  test('API routes live below each host prefix only', async () => {
    const [h1, , , h4] = standin.apiHosts
    assert.ok(h1.endsWith('/res.mirror/') && h4.endsWith('/res.main/'))
    assert.equal((await call(h1 + 'i')).status, 200)
    assert.equal((await call(new URL(h1).origin + '/i')).status, 404)
  })
})

describe('cors', () => {
  test('a preflight from the page origin gets the origin, headers and methods', async () => {
    const res = await call(standin.apiHosts[0] + 'users/me', {
      method: 'OPTIONS',
      headers: { origin: PAGE_ORIGIN, 'access-control-request-method': 'GET' },
    })
    assert.equal(res.status, 204)
    assert.equal(res.headers['access-control-allow-origin'], PAGE_ORIGIN)
    assert.equal(res.headers['access-control-allow-headers'], 'authorization, velmora-from, content-type')
    assert.equal(res.headers['access-control-allow-methods'], 'GET, POST, PUT, DELETE')
  })

  test('another origin is not allowed', async () => {
    const res = await call(standin.apiHosts[0] + 'i', { headers: { origin: 'https://evil.test' } })
    assert.equal(res.headers['access-control-allow-origin'], undefined)
  })
})

describe('host control', () => {
  test('refuse closes the port and normal opens it again', async () => {
    await standin.setHost('api2', 'refuse')
    await assert.rejects(call(standin.apiHosts[1] + 'i'), { code: 'ECONNREFUSED' })
    await standin.setHost('api2', 'normal')
    assert.equal((await call(standin.apiHosts[1] + 'i')).status, 200)
  })

  test('hold keeps the answer back until released', async () => {
    await standin.setHost('api3', 'hold')
    let answered = false
    const pending = call(standin.apiHosts[2] + 'i').then((r) => ((answered = true), r))
    await new Promise((done) => setTimeout(done, 50))
    assert.equal(answered, false)
    await standin.setHost('api3', 'normal')
    assert.equal((await pending).status, 200)
  })

  test('a forced status answers a set number of times', async () => {
    await standin.setHost('api1', { status: 503, times: 2 })
    const statuses = []
    for (let i = 0; i < 3; i++) statuses.push((await call(standin.apiHosts[0] + 'i')).status)
    assert.deepEqual(statuses, [503, 503, 200])
  })

  test('the control endpoint sets modes and serves the log', async () => {
    const control = `http://127.0.0.1:${standin.controlPort}`
    await call(`${control}/hosts/api1`, { method: 'POST', body: JSON.stringify({ mode: { status: 500 } }), tls: false })
    await call(standin.apiHosts[0] + 'i', { headers: { 'velmora-from': 'desktop/win/2.4.0' } })
    const log = JSON.parse((await call(`${control}/log`, { tls: false })).text)
    assert.equal(log.length, 1)
    assert.equal(log[0].status, 500)
    assert.equal(log[0].headers['velmora-from'], 'desktop/win/2.4.0')
  })
})

describe('sign-in', () => {
  const post = (path, body) =>
    call(standin.apiHosts[1] + path, { method: 'POST', headers: { 'content-type': 'application/json' }, body: JSON.stringify(body) })

  test('password sign-in, refresh rotation and the user record', async () => {
    const bad = await post('app2/auth/login', { username: 'tester', password: 'wrong' })
    assert.equal(bad.status, 401)
    const login = JSON.parse((await post('app2/auth/login', { username: 'tester', password: 'correct horse' })).text)
    const me = await call(standin.apiHosts[1] + 'users/me', { headers: { authorization: `Bearer ${login.accessToken}` } })
    assert.equal(JSON.parse(me.text).username, 'tester')
    const renewed = await post('users/auth/refresh', { refreshToken: login.refreshToken })
    assert.equal(renewed.status, 201)
    assert.equal((await post('users/auth/refresh', { refreshToken: login.refreshToken })).status, 401)
    assert.equal((await post('users/auth/access', { refreshToken: JSON.parse(renewed.text).refreshToken })).status, 200)
  })

  test('the e-mail code works only after a code was sent', async () => {
    assert.equal((await post('app2/auth/email/login', { code: '424242' })).status, 401)
    assert.equal((await post('app2/auth/email/send', { email: 'tester@example.test', redirect: 'x/auth/email' })).status, 200)
    assert.equal((await post('app2/auth/email/login', { code: '424242' })).status, 200)
  })
})
