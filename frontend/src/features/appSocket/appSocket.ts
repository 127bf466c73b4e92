import { CLIENT_TAG_PREFIX } from '../../api/client'
import type { WebSocketListener } from '../../bindings/shell'
import { describeError } from '../../shared/log'

export const RECONNECT_DELAY_MS = 3_000

/** The WebSocket service delivers a plain text only when reading failed; records never count. */
export const isReadFailure = (value: unknown): value is string => typeof value === 'string'
const FALLBACK_VERSION = '0.1'

export interface SocketConnection {
  send(text: string): Promise<unknown>
  disconnect(): Promise<unknown>
  addListener(listener: WebSocketListener): () => void
}

export interface AppSocketOptions {
  url: string
  connect: (url: string, headers: [string, string][]) => Promise<SocketConnection>
  accessToken: () => string | undefined
  /** Renews a missing access token from the refresh token, as a request would. */
  renewToken: () => Promise<void>
  version: () => Promise<string>
  schedule?: (run: () => void, ms: number) => void
}

/** The app socket's address: the main site's host (the second API host). */
export function appSocketUrl(apiHosts: readonly string[]): string {
  return `wss://${new URL(apiHosts[1]).host}/events/ws/connect`
}

/**
 * Holds the app socket for the run: opened once a signed-in user is first
 * known, reopened 3 s after a failed connect or a read failure, never after
 * the server closed it. Main thread only.
 */
export class AppSocket {
  #options: AppSocketOptions
  #current: SocketConnection | undefined
  #started = false

  constructor(options: AppSocketOptions) {
    this.#options = options
  }

  /** The open connection, or nothing; players send watch data through it. */
  get current(): SocketConnection | undefined {
    return this.#current
  }

  get started(): boolean {
    return this.#started
  }

  /** The first call of a run connects; later calls do nothing. */
  start() {
    if (this.#started) return
    this.#started = true
    void this.connect(false)
  }

  async connect(retry: boolean): Promise<void> {
    if (this.#current && !retry) return
    let token = this.#options.accessToken()
    // Nothing else may renew the token while the socket waits for one, so it renews it itself.
    if (!token) {
      try {
        await this.#options.renewToken()
      } catch (error) {
        console.error('❌ Ошибка при подключении:', describeError(error))
      }
      token = this.#options.accessToken()
    }
    // A socket without a token would go out as "Bearer undefined"; try again later.
    if (!token) {
      this.#retryLater()
      return
    }
    let version: string
    try {
      version = String(await this.#options.version())
    } catch {
      version = FALLBACK_VERSION
    }
    let connection: SocketConnection
    try {
      connection = await this.#options.connect(this.#options.url, [
        ['Authorization', 'Bearer ' + token],
        ['Velmora-From', CLIENT_TAG_PREFIX + version],
      ])
    } catch (error) {
      console.error('❌ Ошибка при подключении:', describeError(error))
      this.#retryLater()
      return
    }
    this.#current = connection
    console.log('✅ WebSocket подключен')
    let failed = false
    connection.addListener((value) => {
      // The service sends a plain text only when reading failed; one retry per connection.
      if (isReadFailure(value) && !failed) {
        failed = true
        connection.disconnect().catch(() => undefined)
        this.#retryLater()
      }
      console.log('📩 Сообщение от сервера:', value)
    })
  }

  #retryLater() {
    const schedule = this.#options.schedule ?? ((run, ms) => void setTimeout(run, ms))
    schedule(() => {
      console.log('🔄 Повторное подключение...')
      void this.connect(true)
    }, RECONNECT_DELAY_MS)
  }
}
