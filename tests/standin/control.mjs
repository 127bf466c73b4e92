import { createServer as createHttpServer } from 'node:http'
import { readBody } from './routing.mjs'

// Plain HTTP on loopback for driving a stand-in run as a separate process.
//   GET /log, DELETE /log, POST /hosts/<name> {mode}, POST /reset, GET /hosts,
//   GET /socket, POST /socket/drop, POST /socket/close {code, reason}, POST /socket/send {text},
//   GET /sockets/<path>, POST /sockets/<path>/drop|close|send (path percent-encoded),
//   GET /routes, POST /routes {method, pattern, ...behaviour}, POST /routes/<id>/release|hold,
//   DELETE /routes/<id>, POST /presence {records}
export function startControl(standin, port) {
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
