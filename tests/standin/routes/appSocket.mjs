// The app socket on the main site's host: accepts a known bearer token, logs
// handshakes and frames, and can be told to drop or close its connections.
import { createSocketEndpoint } from '../sockets.mjs'

export const APP_SOCKET_PATH = '/events/ws/connect'

function bearer(headers) {
  const value = String(headers.authorization ?? '')
  return value.startsWith('Bearer ') ? value.slice(7) : ''
}

export function createAppSocket(standin) {
  return createSocketEndpoint({
    path: APP_SOCKET_PATH,
    hosts: ['api2'],
    accept: ({ headers }) => standin.state.accounts.access.has(bearer(headers)) || 401,
  })
}
