// Loopback stand-in of the platform's servers, for tests and for trying the
// program by hand. Import it and call startStandin(), or run it as a program.
import { readFileSync } from 'node:fs'
import { resolve } from 'node:path'
import { createServer as createHttpsServer } from 'node:https'
import { pathToFileURL } from 'node:url'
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
import { startControl } from './control.mjs'
import { defaultTls, HOSTS, portsFromSettings, repo } from './hosts.mjs'
import { compileRoute, CORS_HEADERS, CORS_METHODS, corsHeaders, matchRoute, readBody, routeSegments, send } from './routing.mjs'

export { caCertificate, defaultTls, HOSTS, PAGE_ORIGIN, portsFromSettings } from './hosts.mjs'
export { splitPath } from './routing.mjs'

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
