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

// Polls until the check holds; requests take their time on a loaded machine.
async function until(check) {
  for (let i = 0; i < 500; i++) {
    if (check()) return
    await new Promise((done) => setTimeout(done, 10))
  }
  throw new Error('condition not reached')
}

describe('raw bodies', () => {
  test('an upload reaches the route and the log byte for byte, multipart parsed on request', async () => {
    const png = Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a, 0xff, 0xfe, 0x00, 0x80])
    const type = 'multipart/form-data; boundary=XyZ'
    const upload = Buffer.concat([
      Buffer.from('--XyZ\r\nContent-Disposition: form-data; name="upload"; filename="blob"\r\nContent-Type: image/png\r\n\r\n'),
      png,
      Buffer.from('\r\n--XyZ--\r\n'),
    ])
    standin.route('POST', 'media/a/upload/:kind', (ctx) => {
      const [part] = ctx.multipart()
      return { json: { kind: ctx.params.kind, name: part.name, filename: part.filename, type: part.contentType, bytes: [...part.data] } }
    })
    const res = await call(standin.apiHosts[0] + 'media/a/upload/avatar', { method: 'POST', headers: { 'content-type': type }, body: upload })
    assert.deepEqual(JSON.parse(res.text), { kind: 'avatar', name: 'upload', filename: 'blob', type: 'image/png', bytes: [...png] })
    assert.deepEqual(standin.log[0].bytes, upload)

    const control = `http://127.0.0.1:${standin.controlPort}`
    const [logged] = JSON.parse((await call(`${control}/log`, { tls: false })).text)
    assert.deepEqual(Buffer.from(logged.bytes, 'base64'), upload)
  })

  test('JSON bodies still arrive parsed and as text', async () => {
    standin.route('POST', 'echo', ({ body, rawBody }) => ({ json: { body, rawBody } }))
    const res = await call(standin.apiHosts[1] + 'echo', { method: 'POST', headers: { 'content-type': 'application/json' }, body: '{"a":"б"}' })
    assert.deepEqual(JSON.parse(res.text), { body: { a: 'б' }, rawBody: '{"a":"б"}' })
  })
})

describe('route control', () => {
  const url = (path, host = 1) => standin.apiHosts[host] + path
  const statusOf = async (path, host) => (await call(url(path, host))).status

  test('a test route wins over the built-in one; an override wins over both until removed', async () => {
    standin.route('GET', 'i', () => ({ json: { country: 'XX' } }))
    assert.equal(JSON.parse((await call(url('i'))).text).country, 'XX')
    const override = standin.override('GET', 'i', { status: 503 })
    assert.deepEqual([await statusOf('i'), await statusOf('i')], [503, 503])
    assert.equal(override.hits, 2)
    override.remove()
    assert.equal(await statusOf('i'), 200)
  })

  test('answers: a status, a body, a handler, a number of times', async () => {
    const cases = [
      { behaviour: { status: 500 }, want: { status: 500, json: { error: 'forced' } } },
      { behaviour: { status: 204 }, want: { status: 204, text: '' } },
      { behaviour: { json: 'x' }, want: { status: 200, json: 'x' } },
      { behaviour: { text: '<html>' }, want: { status: 200, text: '<html>' } },
      { behaviour: { handler: ({ query }) => ({ status: 201, json: query.get('q') }) }, want: { status: 201, json: 'z' } },
    ]
    for (const { behaviour, want } of cases) {
      const override = standin.override('GET', 'users/me', behaviour)
      const res = await call(url('users/me?q=z'))
      assert.equal(res.status, want.status, JSON.stringify(behaviour))
      if ('json' in want) assert.deepEqual(JSON.parse(res.text), want.json)
      else assert.equal(res.text, want.text)
      override.remove()
    }
    standin.override('GET', 'i', { status: 500, times: 2 })
    assert.deepEqual([await statusOf('i'), await statusOf('i'), await statusOf('i')], [500, 500, 200])
  })

  test('hold keeps one route back until released while the others answer', async () => {
    const override = standin.override('GET', 'users/me', { hold: true })
    let answered = false
    const pending = call(url('users/me')).then((r) => ((answered = true), r))
    await until(() => override.waiting === 1)
    await new Promise((done) => setTimeout(done, 50))
    assert.equal(answered, false)
    assert.equal(await statusOf('i'), 200)
    override.release()
    assert.equal((await pending).status, 401, 'the held request goes on to the built-in route')
    assert.equal(await statusOf('users/me'), 401, 'released: no more holding')
  })

  test('a delay answers late, then normally', async () => {
    standin.override('GET', 'i', { delayMs: 150 })
    const started = Date.now()
    assert.equal(await statusOf('i'), 200)
    assert.ok(Date.now() - started >= 140)
  })

  test('root routes answer at the root of every API host; hosts narrow a route', async () => {
    standin.route('GET', 'kodik/master-gen', ({ host, rawQuery }) => ({ text: `${host} ${rawQuery}` }), { root: true })
    for (const name of ['api1', 'api2', 'api3', 'api4']) {
      const res = await call(`${standin.hosts[name].origin}/kodik/master-gen?q=720p,a`)
      assert.equal(res.text, `${name} q=720p,a`)
    }
    assert.equal(await statusOf('kodik/master-gen', 0), 404, 'not below the prefix')
    standin.override('GET', 'i', { status: 502, hosts: ['api3'] })
    assert.deepEqual([await statusOf('i', 1), await statusOf('i', 2)], [200, 502])
    standin.route('GET', 'streams/:id', ({ params }) => ({ text: params.id }), { hosts: ['short'] })
    assert.equal((await call(`${standin.hosts.short.origin}/streams/x%2Fy`)).text, 'x/y')
  })

  test('the control endpoint overrides, holds and releases a route', async () => {
    const control = `http://127.0.0.1:${standin.controlPort}`
    const post = (path, body) => call(`${control}${path}`, { method: 'POST', body: JSON.stringify(body ?? {}), tls: false }).then((r) => JSON.parse(r.text))
    const { id } = await post('/routes', { method: 'GET', pattern: 'users/me', status: 418 })
    assert.equal(await statusOf('users/me'), 418)
    await post(`/routes/${id}/hold`)
    const pending = call(url('users/me'))
    await until(() => standin.overrides()[0].waiting === 1)
    assert.deepEqual(JSON.parse((await call(`${control}/routes`, { tls: false })).text), [{ id, hits: 2, waiting: 1 }])
    await post(`/routes/${id}/release`)
    assert.equal((await pending).status, 418)
    await call(`${control}/routes/${id}`, { method: 'DELETE', tls: false })
    assert.equal(await statusOf('users/me'), 401)
    assert.equal((await call(`${control}/routes/${id}/release`, { method: 'POST', tls: false })).status, 404)
    assert.equal((await call(`${control}/routes`, { method: 'POST', body: '{}', tls: false })).status, 400)
  })

  test('a last "*" takes the rest of the path; the pattern "*" alone takes every path', async () => {
    const cases = [
      { pattern: 'folders/*', path: 'folders/a', hit: true },
      { pattern: 'folders/*', path: 'folders/a%2Fb/items/2', hit: true },
      { pattern: 'folders/*', path: 'folders', hit: false },
      { pattern: 'folders/*', path: 'users/me', hit: false },
      { pattern: '*', path: 'i', hit: true },
      { pattern: '*', path: 'app2/auth/login', hit: true },
    ]
    for (const { pattern, path, hit } of cases) {
      const override = standin.override('*', pattern, { status: 418 })
      assert.equal((await statusOf(path)) === 418, hit, `${pattern} on ${path}`)
      override.remove()
    }
    standin.override('*', '*', { status: 503, hosts: ['media'] })
    assert.equal((await call(`${standin.hosts.media.origin}/dl/k/1x1/seg0.ts`)).status, 503)
    assert.equal(await statusOf('i'), 200, 'other hosts answer as before')
  })

  test('a cut answer announces its whole length, sends the first bytes and drops the connection', async () => {
    standin.override('GET', 'i', { text: 'x'.repeat(5000), cutAfter: 100 })
    const outcome = await new Promise((done) => {
      const req = httpsRequest(url('i'), { agent }, (res) => {
        let received = 0
        res.on('data', (chunk) => (received += chunk.length))
        res.on('error', (error) => done({ length: res.headers['content-length'], received, error: error.message }))
        res.on('end', () => done({ length: res.headers['content-length'], received, error: null }))
      })
      req.on('error', (error) => done({ error: error.message }))
      req.end()
    })
    assert.deepEqual(outcome, { length: '5000', received: 100, error: 'aborted' })
  })

  test('reset removes overrides and lets their held requests go', async () => {
    const held = standin.override('GET', 'i', { hold: true })
    const pending = call(url('i'))
    await until(() => held.waiting === 1)
    await standin.reset()
    assert.equal((await pending).status, 200)
    assert.deepEqual(standin.overrides(), [])
  })
})

describe('presence', () => {
  const presence = async () => JSON.parse((await call(standin.apiHosts[1] + 'events/presense?users=sakura,' + encodeURIComponent('ёжик в тумане'))).text)

  test('sample times count back from now: one watching, one only online', async () => {
    const now = Date.now() / 1000
    const [sakura, hedgehog] = await presence()
    assert.ok(now - sakura.updated_at <= 30)
    assert.ok(now - hedgehog.updated_at > 30)
  })

  test('records are set from a test or the control endpoint and reset after', async () => {
    standin.setPresence([{ username: 'sakura', agoSeconds: 3600, anime_title: 'Ван-Пис', episode: 2, translation: 'x' }])
    const [one] = await presence()
    assert.ok(Math.abs(Date.now() / 1000 - 3600 - one.updated_at) < 5)
    const control = `http://127.0.0.1:${standin.controlPort}`
    await call(`${control}/presence`, { method: 'POST', body: JSON.stringify({ records: [{ username: 'sakura', updated_at: '1700000000.5' }] }), tls: false })
    assert.deepEqual(await presence(), [{ username: 'sakura', updated_at: '1700000000.5' }])
    await standin.reset()
    assert.equal((await presence()).length, 2)
  })
})
