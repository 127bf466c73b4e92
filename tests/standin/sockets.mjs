// WebSocket endpoints of the stand-in: each one a path on some hosts, with a
// handshake rule, a log of handshakes and frames, and controls to send, close
// and drop its connections.
import { WebSocketServer } from 'ws'

const STATUS_TEXT = { 400: 'Bad Request', 401: 'Unauthorized', 403: 'Forbidden', 404: 'Not Found', 500: 'Internal Server Error', 503: 'Service Unavailable' }

export function refuseUpgrade(tcp, status) {
  tcp.end(`HTTP/1.1 ${status} ${STATUS_TEXT[status] ?? 'Refused'}\r\nConnection: close\r\nContent-Length: 0\r\n\r\n`)
}

/**
 * path: the raw path it answers (query ignored). hosts: host names, or
 * undefined for every API host. accept(ctx) -> true, or a status to refuse
 * with. open(ws, ctx) runs once connected; message(ws, text | Buffer, ctx)
 * for every frame. ctx: { path, query, headers, host, state }.
 */
export function createSocketEndpoint({ path, hosts, accept = () => true, open, message }) {
  const server = new WebSocketServer({ noServer: true })
  const clients = new Set()
  // Cut by the test: no closing handshake of theirs to log.
  const dropped = new WeakSet()
  // closes: the code and reason of each connection's closing handshake as the client answered or began it.
  const log = { handshakes: [], frames: [], closes: [] }

  const endpoint = {
    path,
    hosts,
    log,
    clients,
    get open() {
      return clients.size
    },
    /** Takes one upgrade request already matched to this endpoint's path. */
    upgrade(req, tcp, head, ctx) {
      const headers = { ...req.headers }
      const verdict = accept(ctx)
      const accepted = verdict === true
      log.handshakes.push({ path: ctx.path, host: ctx.host, url: req.url, headers, accepted, time: Date.now() })
      if (!accepted) return refuseUpgrade(tcp, typeof verdict === 'number' ? verdict : 403)
      server.handleUpgrade(req, tcp, head, (ws) => {
        clients.add(ws)
        ws.on('message', (data, binary) => {
          log.frames.push({ binary, text: binary ? undefined : data.toString('utf8'), bytes: binary ? [...data] : undefined, host: ctx.host, time: Date.now() })
          message?.(ws, binary ? data : data.toString('utf8'), ctx)
        })
        ws.on('close', (code, reason) => {
          clients.delete(ws)
          if (!dropped.has(ws)) log.closes.push({ code, reason: reason.toString('utf8'), host: ctx.host, time: Date.now() })
        })
        ws.on('error', () => clients.delete(ws))
        open?.(ws, ctx)
      })
    },
    /** Sends a text frame to every open connection. */
    send(text) {
      for (const ws of clients) ws.send(text)
    },
    /** A close frame from the server. */
    close(code = 1000, reason = '') {
      for (const ws of clients) ws.close(code, reason)
    },
    /** Cuts the connections without a close frame, as a network failure does. */
    drop() {
      for (const ws of clients) {
        dropped.add(ws)
        ws.terminate()
      }
      clients.clear()
    },
    reset() {
      endpoint.drop()
      log.handshakes.length = 0
      log.frames.length = 0
      log.closes.length = 0
    },
    stop() {
      endpoint.drop()
      server.close()
    },
  }
  return endpoint
}
