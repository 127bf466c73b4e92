// The app socket on the main site's host: accepts a known bearer token, logs
// handshakes and frames, and can be told to drop or close its connections.
import { WebSocketServer } from 'ws'

export const APP_SOCKET_PATH = '/events/ws/connect'

function bearer(headers) {
  const value = String(headers.authorization ?? '')
  return value.startsWith('Bearer ') ? value.slice(7) : ''
}

export function createAppSocket(standin) {
  const server = new WebSocketServer({ noServer: true })
  const clients = new Set()
  const log = { handshakes: [], frames: [] }

  const socket = {
    log,
    get open() {
      return clients.size
    },
    /** Handles an upgrade request on the main site's host. */
    upgrade(req, tcp, head) {
      const path = (req.url ?? '/').split('?')[0]
      const headers = { ...req.headers }
      const accepted = path === APP_SOCKET_PATH && standin.state.accounts.access.has(bearer(headers))
      log.handshakes.push({ path, headers, accepted, time: Date.now() })
      if (!accepted) {
        const status = path === APP_SOCKET_PATH ? '401 Unauthorized' : '404 Not Found'
        tcp.end(`HTTP/1.1 ${status}\r\nConnection: close\r\nContent-Length: 0\r\n\r\n`)
        return
      }
      server.handleUpgrade(req, tcp, head, (ws) => {
        clients.add(ws)
        ws.on('message', (data, binary) => {
          log.frames.push({ binary, text: binary ? undefined : data.toString('utf8'), bytes: binary ? [...data] : undefined, time: Date.now() })
        })
        ws.on('close', () => clients.delete(ws))
        ws.on('error', () => clients.delete(ws))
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
      for (const ws of clients) ws.terminate()
      clients.clear()
    },
    reset() {
      socket.drop()
      log.handshakes.length = 0
      log.frames.length = 0
    },
    stop() {
      socket.drop()
      server.close()
    },
  }
  return socket
}
