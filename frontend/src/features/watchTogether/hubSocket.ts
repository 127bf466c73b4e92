import { WebSocketConnection, type WebSocketMessage } from '../../bindings/shell'
import { describeError } from '../../shared/log'
import { isReadFailure, RECONNECT_DELAY_MS, type SocketConnection } from '../appSocket/appSocket'

export interface HubMessage {
  key: string
  value: unknown
}

/**
 * Why the room has no socket for good: the hub refused the key (no such
 * room), closed the room, or closed the connection otherwise.
 */
export type HubEnd = 'missing' | 'roomClosed' | 'closed'

/** The hub's close code for a room it has closed. */
export const ROOM_CLOSED_CODE = 4404
// Refused handshakes that no retry can mend: the key names no room.
const NO_ROOM_STATUSES = new Set([400, 404, 410])

/**
 * What a failed connect means: the text is the WebSocket service's, "HTTP
 * error: 404 Not Found" for a refused handshake. A refused token ("refused")
 * is renewed as the API client would, which ends a session the server forgot.
 */
export function connectFailure(error: unknown): 'missing' | 'refused' | 'retry' {
  const status = /^HTTP error: (\d{3})\b/.exec(typeof error === 'string' ? error : '')?.[1]
  if (status === '401') return 'refused'
  return status && NO_ROOM_STATUSES.has(Number(status)) ? 'missing' : 'retry'
}

/** What a close record from the hub means for the room. */
export function closeEnd(data: { code: number } | null): HubEnd {
  return data?.code === ROOM_CLOSED_CODE ? 'roomClosed' : 'closed'
}

/**
 * The longest hub frame read, in UTF-16 units: a room's state for thousands
 * of members, or a chat message with a name of a million letters. A longer
 * one is not parsed, as that alone held the page.
 */
export const HUB_FRAME_LIMIT = 1 << 21

export interface HubSocketOptions {
  url: string
  accessToken: () => string | undefined
  onMessage: (message: HubMessage) => void
  /** The room is gone for this page: no socket, no retry. */
  onEnd?: (end: HubEnd) => void
  /** The hub refused the token: renew it (or end the session) before the next try. */
  onTokenRefused?: () => Promise<unknown>
  connect?: (url: string, headers: [string, string][]) => Promise<SocketConnection>
  schedule?: (run: () => void, ms: number) => () => void
}

const defaultSchedule = (run: () => void, ms: number) => {
  const timer = setTimeout(run, ms)
  return () => clearTimeout(timer)
}

/**
 * The room's socket for one page: opened once, reopened 3 s after a failed
 * connect or a read failure, never after the server closed it or refused the
 * room; closing it cancels every pending reconnect. Main thread only.
 */
export class HubSocket {
  #options: HubSocketOptions
  #current: SocketConnection | undefined
  #opened = false
  #closed = false
  #pending = new Set<() => void>()
  // One renewal for a refused token until a connection opens: a hub that
  // refuses a fresh token too is retried as any failure, not renewed again.
  #renewed = false

  constructor(options: HubSocketOptions) {
    this.#options = options
  }

  get current(): SocketConnection | undefined {
    return this.#closed ? undefined : this.#current
  }

  open() {
    if (this.#opened || this.#closed) return
    this.#opened = true
    void this.#connect(false)
  }

  /** Sends a {key, value} message; false when there is no socket. A failed send is not reported. */
  send(message: HubMessage): boolean {
    const socket = this.current
    if (!socket) return false
    socket.send(JSON.stringify(message)).catch(() => undefined)
    return true
  }

  close() {
    this.#closed = true
    for (const cancel of this.#pending) cancel()
    this.#pending.clear()
    this.#current?.disconnect().catch(() => undefined)
    this.#current = undefined
  }

  async #connect(retry: boolean) {
    if (this.#closed || (this.#current && !retry)) return
    const token = this.#options.accessToken()
    if (!token) {
      this.#retryLater()
      return
    }
    const connect = this.#options.connect ?? ((url, headers) => WebSocketConnection.connect(url, headers))
    let connection: SocketConnection
    try {
      // The hub takes the bearer token only, no client header.
      connection = await connect(this.#options.url, [['Authorization', 'Bearer ' + token]])
    } catch (error) {
      console.error('❌ Ошибка подключения к комнате:', describeError(error))
      const failure = connectFailure(error)
      if (failure === 'missing') {
        this.#end('missing')
        return
      }
      if (failure === 'refused' && !this.#renewed && this.#options.onTokenRefused) {
        this.#renewed = true
        await this.#options.onTokenRefused().catch(() => undefined)
      }
      this.#retryLater()
      return
    }
    if (this.#closed) {
      connection.disconnect().catch(() => undefined)
      return
    }
    this.#current = connection
    this.#renewed = false
    let failed = false
    connection.addListener((value: WebSocketMessage) => {
      if (isReadFailure(value)) {
        if (failed) return
        failed = true
        connection.disconnect().catch(() => undefined)
        this.#retryLater()
        return
      }
      if (value !== null && value.type === 'Close') {
        // A connection given up after a read failure, or replaced since, ends nothing.
        if (failed || this.#current !== connection) return
        // The service has forgotten the connection: sends would go nowhere.
        this.#current = undefined
        this.#end(closeEnd(value.data))
        return
      }
      if (value === null || value.type !== 'Text') {
        console.log('Сообщение комнаты без текста:', value === null ? 'null' : value.type)
        return
      }
      if (value.data.length > HUB_FRAME_LIMIT) {
        console.error('Сообщение комнаты слишком длинное:', value.data.length)
        return
      }
      let message: unknown
      try {
        message = JSON.parse(value.data)
      } catch {
        console.error('Сообщение комнаты не JSON')
        return
      }
      if (typeof message === 'object' && message !== null && typeof (message as HubMessage).key === 'string') {
        this.#options.onMessage(message as HubMessage)
      }
    })
  }

  #end(end: HubEnd) {
    if (this.#closed) return
    this.#options.onEnd?.(end)
  }

  #retryLater() {
    if (this.#closed) return
    const schedule = this.#options.schedule ?? defaultSchedule
    const cancel = schedule(() => {
      this.#pending.delete(cancel)
      void this.#connect(true)
    }, RECONNECT_DELAY_MS)
    this.#pending.add(cancel)
  }
}
