import { WebSocketConnection, type WebSocketMessage } from '../../bindings/shell'
import { describeError } from '../../shared/log'
import { isReadFailure, RECONNECT_DELAY_MS, type SocketConnection } from '../appSocket/appSocket'

export interface HubMessage {
  key: string
  value: unknown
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
  connect?: (url: string, headers: [string, string][]) => Promise<SocketConnection>
  schedule?: (run: () => void, ms: number) => () => void
}

const defaultSchedule = (run: () => void, ms: number) => {
  const timer = setTimeout(run, ms)
  return () => clearTimeout(timer)
}

/**
 * The room's socket for one page: opened once, reopened 3 s after a failed
 * connect or a read failure, never after the server closed it; closing it
 * cancels every pending reconnect. Main thread only.
 */
export class HubSocket {
  #options: HubSocketOptions
  #current: SocketConnection | undefined
  #opened = false
  #closed = false
  #pending = new Set<() => void>()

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
      this.#retryLater()
      return
    }
    if (this.#closed) {
      connection.disconnect().catch(() => undefined)
      return
    }
    this.#current = connection
    let failed = false
    connection.addListener((value: WebSocketMessage) => {
      if (isReadFailure(value)) {
        if (failed) return
        failed = true
        connection.disconnect().catch(() => undefined)
        this.#retryLater()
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
