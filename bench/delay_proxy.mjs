// A TCP proxy on loopback that plays a distant host: every piece of data
// arrives `oneWayMs` after it was sent, in order, and a new connection's first
// bytes come a round trip later still (the TCP handshake a distant host
// costs). TLS passes through it untouched, so its handshake pays its own
// round trips as it would.
import { createServer, connect } from 'node:net'

/** Forwards each of `routes` ({ listen, target } ports); `setDelay(ms)` changes the one-way delay of what comes next. */
export async function startDelayProxy(routes, { oneWayMs = 0 } = {}) {
  let delay = oneWayMs
  const connections = []
  const sockets = new Set()
  const servers = []

  // Pieces of one direction go out in order, none before its time.
  function pipe(from, to, firstAt) {
    let last = firstAt
    from.on('data', (chunk) => {
      const at = Math.max(Date.now() + delay, last)
      last = at
      setTimeout(() => to.destroyed || to.write(chunk), Math.max(0, at - Date.now()))
    })
    from.on('end', () => setTimeout(() => to.destroyed || to.end(), Math.max(0, last - Date.now())))
  }

  for (const { listen, target } of routes) {
    const server = createServer((client) => {
      connections.push({ port: listen, time: Date.now() })
      const upstream = connect(target, '127.0.0.1')
      for (const socket of [client, upstream]) {
        sockets.add(socket)
        socket.setNoDelay(true)
        socket.on('close', () => sockets.delete(socket))
        socket.on('error', () => undefined)
      }
      client.on('close', () => upstream.destroy())
      upstream.on('close', () => client.destroy())
      // The handshake's round trip: the client's first bytes leave it one round
      // trip late, and reach the host one way after that.
      pipe(client, upstream, Date.now() + 3 * delay)
      pipe(upstream, client, Date.now())
    })
    await new Promise((resolve, reject) => {
      server.once('error', reject)
      server.listen(listen, '127.0.0.1', resolve)
    })
    servers.push(server)
  }

  return {
    connections,
    setDelay(ms) {
      delay = ms
    },
    async stop() {
      for (const socket of sockets) socket.destroy()
      await Promise.all(servers.map((server) => new Promise((resolve) => server.close(resolve))))
    },
  }
}
