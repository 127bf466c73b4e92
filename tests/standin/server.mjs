// Loopback stand-in of the platform's servers, for tests and for trying the
// program by hand. Import it and call startStandin(), or run it as a program.
import { createServer as createHttpsServer } from 'node:https'
import { createServer as createHttpServer } from 'node:http'
import { readFileSync } from 'node:fs'
import { dirname, resolve } from 'node:path'
import { fileURLToPath, pathToFileURL } from 'node:url'
import { authRoutes, createAccounts } from './routes/auth.mjs'
import { createAppSocket } from './routes/appSocket.mjs'
import { catalogueRoutes } from './routes/catalogue.mjs'
import { mediaAnswer } from './routes/media.mjs'
import { socialRoutes } from './routes/social.mjs'
import { createStreams, streamRoutes } from './routes/streams.mjs'

const here = dirname(fileURLToPath(import.meta.url))
const repo = resolve(here, '../..')

export const PAGE_ORIGIN = 'app://localhost'
const CORS_HEADERS = 'authorization, velmora-from, content-type'
const CORS_METHODS = 'GET, POST, PUT, DELETE'

// Host names, their settings-file ports and the path prefix an API host lives under.
export const HOSTS = {
  api1: { port: 47401, prefix: '/res.mirror/', api: true },
  api2: { port: 47402, prefix: '/', api: true },
  api3: { port: 47403, prefix: '/', api: true },
  api4: { port: 47404, prefix: '/res.main/', api: true },
  short: { port: 47405, prefix: '/', api: false },
  help: { port: 47406, prefix: '/', api: false },
  media: { port: 47407, prefix: '/', api: false },
}

export function defaultTls() {
  return {
    cert: readFileSync(resolve(repo, 'tests/fixtures/tls/leaf.pem')),
    key: readFileSync(resolve(repo, 'tests/fixtures/tls/leaf.key')),
  }
}

export function caCertificate() {
  return readFileSync(resolve(repo, 'tests/fixtures/tls/ca.pem'))
}

// Splits the raw path at "/" first and decodes each piece after, so an
// encoded slash stays inside its segment.
// The ports of every host a build's settings name, by host name.
export function portsFromSettings(settings) {
  const portOf = (address) => Number(new URL(address).port)
  return {
    api1: portOf(settings.apiHosts[0]),
    api2: portOf(settings.apiHosts[1]),
    api3: portOf(settings.apiHosts[2]),
    api4: portOf(settings.apiHosts[3]),
    short: portOf(settings.shortSite),
    help: portOf(settings.helpSite),
    media: portOf(settings.mediaHost),
  }
}

export function splitPath(rawPath) {
  const pieces = rawPath.split('/')
  return pieces.map((piece) => {
    try {
      return decodeURIComponent(piece)
    } catch {
      return piece
    }
  })
}

function compilePattern(pattern) {
  return pattern.replace(/^\//, '').split('/')
}

function matchRoute(route, method, segments) {
  if (route.method !== method || route.segments.length !== segments.length) return undefined
  const params = {}
  for (let i = 0; i < segments.length; i++) {
    const want = route.segments[i]
    if (want.startsWith(':')) params[want.slice(1)] = segments[i]
    else if (want !== segments[i]) return undefined
  }
  return params
}

function readBody(req) {
  return new Promise((resolveBody, reject) => {
    const chunks = []
    req.on('data', (chunk) => chunks.push(chunk))
    req.on('end', () => resolveBody(Buffer.concat(chunks).toString('utf8')))
    req.on('error', reject)
  })
}

function corsHeaders(req) {
  return req.headers.origin === PAGE_ORIGIN
    ? { 'access-control-allow-origin': PAGE_ORIGIN, vary: 'Origin' }
    : { vary: 'Origin' }
}

function send(res, req, answer) {
  const headers = { ...corsHeaders(req), ...(answer.headers ?? {}) }
  let body = ''
  if (answer.json !== undefined) {
    headers['content-type'] = 'application/json'
    body = JSON.stringify(answer.json)
  } else if (answer.text !== undefined) {
    headers['content-type'] ??= 'text/plain; charset=utf-8'
    body = answer.text
  } else if (answer.bytes !== undefined) {
    body = answer.bytes
  }
  res.writeHead(answer.status ?? 200, headers)
  res.end(body)
}

/**
 * Starts every host. `ports` overrides the settings-file ports per host name;
 * 0 picks a free port. Resolves once all hosts listen.
 */
export async function startStandin({ ports = {}, tls = defaultTls(), controlPort } = {}) {
  const log = []
  const routes = []
  const freshState = () => ({ accounts: createAccounts(), internetInfo: { country: 'RU', city: 'Москва', ip: '127.0.0.1' } })
  const state = freshState()
  const hosts = {}

  const standin = {
    log,
    state,
    hosts,
    /** Adds a route for the API hosts; `pattern` uses ":name" segments. */
    route(method, pattern, handler) {
      routes.push({ method, segments: compilePattern(pattern), handler })
    },
    /**
     * mode: "normal", "refuse" (nothing listens), "hold" (requests wait until
     * the mode changes), or { status, json?, times? } (answer that status;
     * after `times` answers the host turns normal again).
     */
    async setHost(name, mode) {
      const host = hosts[name]
      if (!host) throw new Error(`unknown host ${name}`)
      const wasRefusing = host.mode === 'refuse'
      host.mode = mode
      if (mode === 'refuse' && !wasRefusing) await host.close()
      if (mode !== 'refuse' && wasRefusing) await host.listen()
      if (mode !== 'hold') releaseHeld(host)
    },
    async reset() {
      for (const name of Object.keys(hosts)) await standin.setHost(name, 'normal')
      appSocket.reset()
      streams.reset()
      log.length = 0
      for (const key of Object.keys(state)) delete state[key]
      Object.assign(state, freshState())
    },
    clearLog() {
      log.length = 0
    },
    /** Requests seen by one host, oldest first. */
    requestsTo(name) {
      return log.filter((entry) => entry.host === name)
    },
    get apiHosts() {
      return ['api1', 'api2', 'api3', 'api4'].map((name) => hosts[name].baseUrl)
    },
    get sites() {
      return {
        webSite: hosts.api2.origin,
        shortSite: hosts.short.origin,
        helpSite: hosts.help.origin,
        mediaHost: hosts.media.origin,
      }
    },
    async stop() {
      appSocket.stop()
      await Promise.all(Object.values(hosts).map((host) => host.close()))
      if (control) await new Promise((done) => control.close(() => done()))
    },
  }

  for (const group of [authRoutes, catalogueRoutes, socialRoutes, streamRoutes]) {
    for (const route of group(standin)) standin.route(...route)
  }
  const appSocket = createAppSocket(standin)
  standin.appSocket = appSocket
  const streams = createStreams(standin)
  standin.streams = streams

  function releaseHeld(host) {
    const waiting = host.held.splice(0)
    for (const go of waiting) go()
  }

  async function handle(host, req, res) {
    const rawUrl = req.url ?? '/'
    const queryAt = rawUrl.indexOf('?')
    const rawPath = queryAt < 0 ? rawUrl : rawUrl.slice(0, queryAt)
    const body = await readBody(req)
    const entry = {
      host: host.name,
      method: req.method,
      url: rawUrl,
      path: rawPath,
      headers: { ...req.headers },
      body,
      time: Date.now(),
    }
    log.push(entry)

    if (req.method === 'OPTIONS') {
      res.writeHead(204, {
        ...corsHeaders(req),
        'access-control-allow-headers': CORS_HEADERS,
        'access-control-allow-methods': CORS_METHODS,
        'access-control-max-age': '600',
      })
      res.end()
      return
    }

    if (host.mode === 'hold') await new Promise((go) => host.held.push(go))
    if (typeof host.mode === 'object' && host.mode !== null && host.mode.status) {
      const forced = host.mode
      if (forced.times !== undefined && --forced.times <= 0) host.mode = 'normal'
      entry.status = forced.status
      send(res, req, { status: forced.status, json: forced.json ?? { error: 'forced' } })
      return
    }

    let answer = { status: 404, json: { error: 'not found' } }
    const streamed = await streams.answer(host, rawUrl)
    if (streamed) {
      answer = streamed
    } else if (host.api && rawPath.startsWith(host.prefix)) {
      const segments = splitPath(rawPath.slice(host.prefix.length))
      const query = new URLSearchParams(queryAt < 0 ? '' : rawUrl.slice(queryAt + 1))
      let json
      if (body && String(req.headers['content-type'] ?? '').includes('application/json')) {
        try {
          json = JSON.parse(body)
        } catch {
          answer = { status: 400, json: { error: 'bad json' } }
        }
      }
      for (const route of routes) {
        const params = matchRoute(route, req.method, segments)
        if (!params) continue
        answer = await route.handler({ params, query, rawQuery: queryAt < 0 ? '' : rawUrl.slice(queryAt + 1), body: json, rawBody: body, headers: req.headers, host: host.name, state })
        break
      }
    } else if (host.name === 'media' && req.method === 'GET') {
      answer = mediaAnswer(rawPath) ?? answer
    } else if (!host.api && req.method === 'GET') {
      answer = { status: 200, text: `${host.name} ${rawPath}` }
    }
    entry.status = answer.status ?? 200
    send(res, req, answer)
  }

  for (const [name, def] of Object.entries(HOSTS)) {
    const host = { name, ...def, mode: 'normal', held: [], sockets: new Set(), server: undefined }
    host.port = ports[name] ?? def.port
    host.listen = () =>
      new Promise((done, fail) => {
        const server = createHttpsServer(tls, (req, res) => {
          handle(host, req, res).catch(() => {
            if (!res.headersSent) res.writeHead(500)
            res.end()
          })
        })
        // Only the main site's host carries the app socket.
        server.on('upgrade', (req, socket, head) => {
          if (host.name === 'api2' && host.mode === 'normal') appSocket.upgrade(req, socket, head)
          else socket.destroy()
        })
        server.on('connection', (socket) => {
          host.sockets.add(socket)
          socket.on('close', () => host.sockets.delete(socket))
        })
        server.once('error', fail)
        server.listen(host.port, '127.0.0.1', () => {
          host.port = server.address().port
          host.origin = `https://127.0.0.1:${host.port}`
          host.baseUrl = host.origin + host.prefix
          host.server = server
          done()
        })
      })
    host.close = () =>
      new Promise((done) => {
        const server = host.server
        host.server = undefined
        releaseHeld(host)
        if (!server) return done()
        for (const socket of host.sockets) socket.destroy()
        server.close(() => done())
      })
    hosts[name] = host
  }
  // Hosts sharing a port (none by default) would collide; the web site is host 2 itself.
  await Promise.all(Object.values(hosts).map((host) => host.listen()))

  let control
  if (controlPort !== undefined) {
    control = await startControl(standin, controlPort)
    standin.controlPort = control.address().port
  }
  return standin
}

// Plain HTTP on loopback for driving a stand-in run as a separate process.
//   GET /log, DELETE /log, POST /hosts/<name> {mode}, POST /reset, GET /hosts,
//   GET /socket, POST /socket/drop, POST /socket/close {code, reason}, POST /socket/send {text}
function startControl(standin, port) {
  const server = createHttpServer(async (req, res) => {
    const body = await readBody(req)
    const reply = (status, json) => {
      res.writeHead(status, { 'content-type': 'application/json' })
      res.end(JSON.stringify(json ?? null))
    }
    const segments = (req.url ?? '/').split('?')[0].split('/').filter(Boolean)
    try {
      if (req.method === 'GET' && segments[0] === 'log') return reply(200, standin.log)
      if (req.method === 'DELETE' && segments[0] === 'log') return reply(200, standin.clearLog())
      if (req.method === 'GET' && segments[0] === 'hosts') {
        return reply(200, Object.fromEntries(Object.values(standin.hosts).map((h) => [h.name, { base: h.baseUrl, mode: h.mode }])))
      }
      if (req.method === 'POST' && segments[0] === 'hosts' && segments.length === 2) {
        await standin.setHost(decodeURIComponent(segments[1]), JSON.parse(body || '{}').mode ?? 'normal')
        return reply(200, { ok: true })
      }
      if (req.method === 'POST' && segments[0] === 'reset') return reply(200, await standin.reset())
      if (segments[0] === 'socket') {
        const socket = standin.appSocket
        const args = JSON.parse(body || '{}')
        if (req.method === 'GET' && segments.length === 1) return reply(200, { open: socket.open, ...socket.log })
        if (req.method === 'POST' && segments[1] === 'drop') return reply(200, socket.drop())
        if (req.method === 'POST' && segments[1] === 'close') return reply(200, socket.close(args.code, args.reason))
        if (req.method === 'POST' && segments[1] === 'send') return reply(200, socket.send(String(args.text ?? '')))
      }
      reply(404, { error: 'not found' })
    } catch (error) {
      reply(400, { error: String(error?.message ?? error) })
    }
  })
  return new Promise((done, fail) => {
    server.once('error', fail)
    server.listen(port, '127.0.0.1', () => done(server))
  })
}

async function main() {
  const argv = process.argv.slice(2)
  const option = (name, fallback) => {
    const at = argv.indexOf(name)
    return at < 0 ? fallback : argv[at + 1]
  }
  const settingsPath = resolve(option('--settings', resolve(repo, 'tests/settings.test.json')))
  const settings = JSON.parse(readFileSync(settingsPath, 'utf8'))
  const ports = portsFromSettings(settings)
  const controlPort = Number(option('--control-port', '47410'))
  const standin = await startStandin({ ports, controlPort })
  console.log(`stand-in up: ${standin.apiHosts.join(' ')}; control http://127.0.0.1:${standin.controlPort}/`)
  const stop = () => standin.stop().then(() => process.exit(0))
  process.on('SIGINT', stop)
  process.on('SIGTERM', stop)
}

if (process.argv[1] && import.meta.url === pathToFileURL(resolve(process.argv[1])).href) {
  main().catch((error) => {
    console.error(`stand-in failed to start: ${error?.message ?? error}`)
    process.exit(1)
  })
}
