// Loopback stand-in of the platform's servers, for tests and for trying the
// program by hand. Import it and call startStandin(), or run it as a program.
import { createServer as createHttpsServer } from 'node:https'
import { createServer as createHttpServer } from 'node:http'
import { readFileSync } from 'node:fs'
import { dirname, resolve } from 'node:path'
import { fileURLToPath, pathToFileURL } from 'node:url'
import { animeRoutes } from './routes/anime.mjs'
import { authRoutes, createAccounts } from './routes/auth.mjs'
import { createAppSocket } from './routes/appSocket.mjs'
import { catalogueRoutes } from './routes/catalogue.mjs'
import { downloadRoutes } from './routes/downloads.mjs'
import { folderRoutes } from './routes/folders.mjs'
import { mediaAnswer } from './routes/media.mjs'
import { myRoutes } from './routes/my.mjs'
import { presenceRecords, SAMPLE_PRESENCE, socialRoutes } from './routes/social.mjs'
import { searchRoutes } from './routes/search.mjs'
import { createStreams, streamRoutes } from './routes/streams.mjs'
import { createHub } from './routes/hub.mjs'
import { parseMultipart } from './multipart.mjs'
import { createOverrides } from './overrides.mjs'
import { createSocketEndpoint, refuseUpgrade } from './sockets.mjs'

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

// options.root: matched against the whole path on every API host, not below
// its prefix. options.hosts: only these hosts (a host that is not an API host
// is always matched at its root).
function compileRoute(method, pattern, options = {}) {
  return { method, pattern, segments: compilePattern(pattern), root: Boolean(options.root), hosts: options.hosts }
}

// The segments a route is matched against on this host, or undefined when
// the route does not live there.
function routeSegments(route, host, rawPath) {
  if (route.hosts ? !route.hosts.includes(host.name) : !host.api) return undefined
  if (route.root || !host.api) return splitPath(rawPath.slice(1))
  return rawPath.startsWith(host.prefix) ? splitPath(rawPath.slice(host.prefix.length)) : undefined
}

// A last pattern segment "*" takes the rest of the path (one segment or more),
// so the pattern "*" alone takes every path of the host.
function matchRoute(route, method, segments) {
  if (route.method !== '*' && route.method !== method) return undefined
  const rest = route.segments.at(-1) === '*'
  const fixed = rest ? route.segments.length - 1 : route.segments.length
  if (rest ? segments.length <= fixed : segments.length !== fixed) return undefined
  const params = {}
  for (let i = 0; i < fixed; i++) {
    const want = route.segments[i]
    if (want.startsWith(':')) params[want.slice(1)] = segments[i]
    else if (want !== segments[i]) return undefined
  }
  return params
}

// The body's bytes as sent; an upload is kept whole.
function readBody(req) {
  return new Promise((resolveBody, reject) => {
    const chunks = []
    req.on('data', (chunk) => chunks.push(chunk))
    req.on('end', () => resolveBody(Buffer.concat(chunks)))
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
  if (answer.cutAfter === undefined) {
    res.writeHead(answer.status ?? 200, headers)
    res.end(body)
    return
  }
  // The whole length is announced, the first bytes sent, then the connection
  // is destroyed without a TLS close: a peer that died mid-body.
  const whole = Buffer.from(body)
  headers['content-length'] = String(whole.length)
  res.writeHead(answer.status ?? 200, headers)
  res.write(whole.subarray(0, answer.cutAfter), () => setImmediate(() => res.socket?.destroy()))
}

/**
 * Starts every host. `ports` overrides the settings-file ports per host name;
 * 0 picks a free port. Resolves once all hosts listen.
 */
export async function startStandin({ ports = {}, tls = defaultTls(), controlPort } = {}) {
  const log = []
  // Routes added by tests come first, newest first, so a test's route wins over a built-in one.
  const testRoutes = []
  const builtInRoutes = []
  let started = false
  const overrides = createOverrides(compileRoute)
  const sockets = []
  const freshState = () => ({
    accounts: createAccounts(),
    internetInfo: { country: 'RU', city: 'Москва', ip: '127.0.0.1' },
    presence: presenceRecords(SAMPLE_PRESENCE),
  })
  const state = freshState()
  const hosts = {}

  const standin = {
    log,
    state,
    hosts,
    /**
     * Adds a route for the API hosts; `pattern` uses ":name" segments, method
     * "*" takes any. options: { root, hosts } (see compileRoute). A route added
     * after start-up wins over the built-in ones and stays until stop.
     */
    route(method, pattern, handler, options) {
      const route = { ...compileRoute(method, pattern, options), handler }
      if (started) testRoutes.unshift(route)
      else builtInRoutes.push(route)
    },
    /** Takes over one route for a test, until removed or reset (see overrides.mjs). */
    override(method, pattern, behaviour = {}) {
      return overrides.add(method, pattern, behaviour)
    },
    /** Override handles by id, for the control endpoint. */
    overrides() {
      return overrides.handles()
    },
    /**
     * A WebSocket endpoint at `path` (see createSocketEndpoint); on every API
     * host unless `hosts` says otherwise. Stays until stop.
     */
    socket(path, options = {}) {
      const endpoint = createSocketEndpoint({ ...options, path })
      // As with routes, a test's endpoint wins over a built-in one on the same path.
      if (started) sockets.unshift(endpoint)
      else sockets.push(endpoint)
      return endpoint
    },
    /** The socket endpoint at a path, if any. */
    socketAt(path) {
      return sockets.find((endpoint) => endpoint.path === path)
    },
    /**
     * Replaces the presence records: each { username, agoSeconds | updated_at,
     * anime_title, episode, translation, time }; agoSeconds counts back from now.
     */
    setPresence(records) {
      state.presence = presenceRecords(records)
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
      overrides.removeAll()
      for (const endpoint of sockets) endpoint.reset()
      standin.streams.reset()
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
      overrides.removeAll()
      for (const endpoint of sockets) endpoint.stop()
      await Promise.all(Object.values(hosts).map((host) => host.close()))
      if (control) await new Promise((done) => control.close(() => done()))
    },
  }

  standin.streams = createStreams(standin)
  standin.hub = createHub(standin)
  for (const group of [authRoutes, catalogueRoutes, socialRoutes, downloadRoutes, searchRoutes, myRoutes, folderRoutes, animeRoutes, streamRoutes]) {
    for (const route of group(standin)) standin.route(...route)
  }
  const appSocket = createAppSocket(standin)
  sockets.push(appSocket)
  standin.appSocket = appSocket
  started = true

  function releaseHeld(host) {
    const waiting = host.held.splice(0)
    for (const go of waiting) go()
  }

  async function handle(host, req, res) {
    const rawUrl = req.url ?? '/'
    const queryAt = rawUrl.indexOf('?')
    const rawPath = queryAt < 0 ? rawUrl : rawUrl.slice(0, queryAt)
    const bytes = await readBody(req)
    const body = bytes.toString('utf8')
    const entry = {
      host: host.name,
      method: req.method,
      url: rawUrl,
      path: rawPath,
      headers: { ...req.headers },
      body,
      bytes,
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

    const rawQuery = queryAt < 0 ? '' : rawUrl.slice(queryAt + 1)
    const ctx = {
      method: req.method,
      path: rawPath,
      params: {},
      query: new URLSearchParams(rawQuery),
      rawQuery,
      body: undefined,
      rawBody: body,
      bytes,
      multipart: () => parseMultipart(bytes, req.headers['content-type']),
      headers: req.headers,
      host: host.name,
      state,
    }
    const jsonBody = () => {
      if (!body || !String(req.headers['content-type'] ?? '').includes('application/json')) return { json: undefined }
      try {
        return { json: JSON.parse(body) }
      } catch {
        return { json: undefined, bad: true }
      }
    }
    const find = (list) => {
      for (const route of list) {
        const segments = routeSegments(route, host, rawPath)
        const params = segments && matchRoute(route, req.method, segments)
        if (params) return { route, params }
      }
      return undefined
    }

    let answer
    const taken = find(overrides.entries)
    if (taken) answer = await overrides.answer(taken.route, () => ({ ...ctx, params: taken.params, body: jsonBody().json }))

    if (!answer) {
      const found = find(testRoutes) ?? find(builtInRoutes)
      const { json, bad } = jsonBody()
      if (found) answer = await found.route.handler({ ...ctx, params: found.params, body: json })
      else if (bad) answer = { status: 400, json: { error: 'bad json' } }
      else if (host.name === 'media' && req.method === 'GET') answer = mediaAnswer(rawPath)
      else if (!host.api && req.method === 'GET') answer = { status: 200, text: `${host.name} ${rawPath}` }
      answer ??= { status: 404, json: { error: 'not found' } }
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
        server.on('upgrade', (req, socket, head) => {
          if (host.mode !== 'normal') return socket.destroy()
          const rawUrl = req.url ?? '/'
          const queryAt = rawUrl.indexOf('?')
          const path = queryAt < 0 ? rawUrl : rawUrl.slice(0, queryAt)
          const endpoint = sockets.find((e) => e.path === path && (e.hosts ? e.hosts.includes(host.name) : host.api))
          if (!endpoint) return refuseUpgrade(socket, 404)
          const query = new URLSearchParams(queryAt < 0 ? '' : rawUrl.slice(queryAt + 1))
          endpoint.upgrade(req, socket, head, { path, query, headers: req.headers, host: host.name, state })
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
//   GET /socket, POST /socket/drop, POST /socket/close {code, reason}, POST /socket/send {text},
//   GET /sockets/<path>, POST /sockets/<path>/drop|close|send (path percent-encoded),
//   GET /routes, POST /routes {method, pattern, ...behaviour}, POST /routes/<id>/release|hold,
//   DELETE /routes/<id>, POST /presence {records}
function startControl(standin, port) {
  const socketControl = async (socket, action, args, reply) => {
    if (!socket) return reply(404, { error: 'no such socket' })
    if (action === undefined) return reply(200, { open: socket.open, ...socket.log })
    if (action === 'drop') return reply(200, socket.drop())
    if (action === 'close') return reply(200, socket.close(args.code, args.reason))
    if (action === 'send') return reply(200, socket.send(String(args.text ?? '')))
    return reply(404, { error: 'not found' })
  }
  const overrideState = (handle) => ({ id: handle.id, hits: handle.hits, waiting: handle.waiting })
  const server = createHttpServer(async (req, res) => {
    const body = (await readBody(req)).toString('utf8')
    const reply = (status, json) => {
      res.writeHead(status, { 'content-type': 'application/json' })
      res.end(JSON.stringify(json ?? null))
    }
    const segments = (req.url ?? '/').split('?')[0].split('/').filter(Boolean)
    try {
      if (req.method === 'GET' && segments[0] === 'log') {
        return reply(200, standin.log.map((entry) => ({ ...entry, bytes: entry.bytes.toString('base64') })))
      }
      if (req.method === 'DELETE' && segments[0] === 'log') return reply(200, standin.clearLog())
      if (req.method === 'GET' && segments[0] === 'hosts') {
        return reply(200, Object.fromEntries(Object.values(standin.hosts).map((h) => [h.name, { base: h.baseUrl, mode: h.mode }])))
      }
      if (req.method === 'POST' && segments[0] === 'hosts' && segments.length === 2) {
        await standin.setHost(decodeURIComponent(segments[1]), JSON.parse(body || '{}').mode ?? 'normal')
        return reply(200, { ok: true })
      }
      if (req.method === 'POST' && segments[0] === 'reset') return reply(200, await standin.reset())
      if (segments[0] === 'socket' && segments.length <= 2 && (req.method === 'GET') === (segments.length === 1)) {
        return socketControl(standin.appSocket, segments[1], JSON.parse(body || '{}'), reply)
      }
      if (segments[0] === 'sockets' && segments.length >= 2 && segments.length <= 3 && (req.method === 'GET') === (segments.length === 2)) {
        return socketControl(standin.socketAt(decodeURIComponent(segments[1])), segments[2], JSON.parse(body || '{}'), reply)
      }
      if (segments[0] === 'routes') {
        const handle = segments[1] && standin.overrides().find((h) => String(h.id) === segments[1])
        if (req.method === 'GET' && segments.length === 1) return reply(200, standin.overrides().map(overrideState))
        if (req.method === 'POST' && segments.length === 1) {
          const { method, pattern, handler: _ignored, ...behaviour } = JSON.parse(body || '{}')
          if (typeof method !== 'string' || typeof pattern !== 'string') return reply(400, { error: 'method and pattern are needed' })
          return reply(200, overrideState(standin.override(method, pattern, behaviour)))
        }
        if (segments.length >= 2 && !handle) return reply(404, { error: 'no such route override' })
        if (req.method === 'DELETE' && segments.length === 2) return reply(200, handle.remove())
        if (req.method === 'POST' && segments[2] === 'release') return reply(200, handle.release())
        if (req.method === 'POST' && segments[2] === 'hold') return reply(200, handle.hold())
      }
      if (req.method === 'POST' && segments[0] === 'presence') {
        const { records } = JSON.parse(body || '{}')
        if (!Array.isArray(records)) return reply(400, { error: 'records must be a list' })
        return reply(200, standin.setPresence(records))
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
