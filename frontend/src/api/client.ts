import axios, { type AxiosInstance, type AxiosRequestConfig, type InternalAxiosRequestConfig } from 'axios'
import { getAppVersion } from '../persistence/services'
import { logFailure } from '../shared/log'
import type { InternetInfo } from '../shared/types'
import { hasRefusedSegment, REFUSED_SEGMENT_ERROR } from './path'
import { getAccessToken, getRefreshTime, getRefreshToken, setAuthValue, TOKEN_LIFETIME_S } from './tokens'

declare module 'axios' {
  interface AxiosRequestConfig {
    /** Failovers already made for this request. */
    _retryAttempt?: number
    /** Sent again after a refused access token was renewed. */
    _renewed?: boolean
  }
}

type RefusalRenewal = 'renewed' | 'refused' | 'unknown'

// Kept on purpose: the platform's servers tell clients apart by this tag; to them
// this build is the desktop client, so it sends the desktop tag unchanged on every system.
export const CLIENT_TAG_PREFIX = 'desktop/win/'
const FALLBACK_VERSION = '0.1'
const FAILOVER_STEP_MS = 500
const MAX_FAILOVERS = 4
// A host that takes a request and never answers counts as no answer after this.
export const REQUEST_TIMEOUT_MS = 30_000

export interface ApiClientOptions {
  /** API hosts in failover order, each ending with "/". */
  hosts: readonly string[]
  /** Transport settings shared by every request (tests pass an adapter and a TLS agent). */
  transport?: Pick<AxiosRequestConfig, 'adapter' | 'httpsAgent' | 'httpAgent'>
  /** Time-out of every request, renewals and the connection info included. */
  timeoutMs?: number
  sleep?: (ms: number) => Promise<void>
  version?: () => Promise<string>
  /** Where the connection info goes (the app's store; app/composition.ts wires it). */
  onInternetInfo: (info: InternetInfo) => void
  /** The server refused the access token and its renewal: the session is over. */
  onSessionEnded?: () => void
}

export interface ApiClient {
  http: AxiosInstance
  currentApiHost(): string
  getClientTag(): Promise<string>
  reportError(classification: string, error: string | string[]): void
  loadInternetInfo(): Promise<void>
  /** Renews the access token as a request would when it is missing (the app socket's retry). */
  renewTokens(): Promise<void>
  /** Renews an access token a server refused, as a refused request does: a refused renewal ends the session. */
  renewRefusedToken(): Promise<void>
}

const ABSOLUTE = /^([a-z][a-z\d+\-.]*:)?\/\//i
const isAbsolute = (url: string | undefined) => ABSOLUTE.test(url ?? '')
const okRenewal = (status: number) => status === 200 || status === 201
const nonEmpty = (value: unknown): value is string => typeof value === 'string' && value.length > 0

export function createApiClient(options: ApiClientOptions): ApiClient {
  const hosts = [...options.hosts]
  const sleep = options.sleep ?? ((ms: number) => new Promise<void>((done) => setTimeout(done, ms)))
  const version = options.version ?? getAppVersion
  const onInternetInfo = options.onInternetInfo
  // Every run starts at the first host; "working_host" is never read back.
  let currentApiHost = hosts[0]
  let clientTag: Promise<string> | undefined

  const timeout = options.timeoutMs ?? REQUEST_TIMEOUT_MS
  const plain = axios.create({ ...options.transport, timeout })
  const http = axios.create({ ...options.transport, timeout })

  function getClientTag(): Promise<string> {
    clientTag ??= version().then(
      (v) => CLIENT_TAG_PREFIX + String(v),
      () => CLIENT_TAG_PREFIX + FALLBACK_VERSION,
    )
    return clientTag
  }

  // Requests refused together share one renewal.
  let refusalRenewal: Promise<RefusalRenewal> | undefined
  function renewRefused(refreshToken: string): Promise<RefusalRenewal> {
    refusalRenewal ??= (async (): Promise<RefusalRenewal> => {
      try {
        const answer = await renewal('users/auth/access', refreshToken)
        if (okRenewal(answer.status) && nonEmpty(answer.data?.accessToken)) {
          setAuthValue('access', answer.data.accessToken, TOKEN_LIFETIME_S)
          return 'renewed'
        }
        if (answer.status !== 401 && answer.status !== 403) return 'unknown'
        // A refresh token replaced meanwhile belongs to a session that still works.
        if (getRefreshToken() === refreshToken) options.onSessionEnded?.()
        return 'refused'
      } catch (error) {
        logFailure('Ошибка обновления токена доступа:', error)
        return 'unknown'
      }
    })().finally(() => (refusalRenewal = undefined))
    return refusalRenewal
  }

  // A 401 from an API host: renew the access token once and send the request
  // again; when the renewal is refused too, nothing can restore the session.
  async function afterRefusal(config: InternalAxiosRequestConfig, error: unknown): Promise<unknown> {
    const refresh = getRefreshToken()
    if (!refresh) throw error
    const outcome = await renewRefused(refresh)
    if (outcome === 'renewed') {
      config._renewed = true
      return http.request(config)
    }
    throw error
  }

  function renewal(path: string, refreshToken: string) {
    return plain.post(currentApiHost + path, { refreshToken }, {
      headers: { 'Content-Type': 'application/json' },
      validateStatus: () => true,
    })
  }

  async function prepare(config: InternalAxiosRequestConfig): Promise<InternalAxiosRequestConfig> {
    // Fails like any failed request, and nothing is sent.
    if (hasRefusedSegment(config.url)) throw new Error(REFUSED_SEGMENT_ERROR)
    if (!config.headers.has('Velmora-From')) config.headers.set('Velmora-From', await getClientTag())
    config.baseURL = currentApiHost
    const relative = !isAbsolute(config.url)
    // A re-issued request reads the token again; a stale header must not outlive it.
    config.headers.delete('Authorization')
    await renew((token) => {
      if (relative) config.headers.set('Authorization', 'Bearer ' + token)
    })
    return config
  }

  // Steps 3 to 7 of the preparation: read the tokens, renew what is missing,
  // and hand the access token to use (if any) to `setBearer`.
  async function renew(setBearer: (token: string) => void): Promise<void> {
    let access: string | undefined
    let refresh: string | undefined
    let refreshTime: string | undefined
    try {
      access = getAccessToken()
      refresh = getRefreshToken()
      refreshTime = getRefreshTime()
    } catch (error) {
      logFailure('Ошибка чтения токенов:', error)
    }
    if (access) setBearer(access)

    if (refresh && !refreshTime) {
      try {
        const answer = await renewal('users/auth/refresh', refresh)
        if (okRenewal(answer.status) && nonEmpty(answer.data?.accessToken) && nonEmpty(answer.data?.refreshToken)) {
          setAuthValue('access', answer.data.accessToken, TOKEN_LIFETIME_S)
          setAuthValue('refresh', answer.data.refreshToken, TOKEN_LIFETIME_S)
          setAuthValue('refreshTime', String(Date.now()), TOKEN_LIFETIME_S)
          setBearer(answer.data.accessToken)
        }
      } catch (error) {
        logFailure('Ошибка обновления токенов:', error)
      }
    }
    if (!access && refresh) {
      try {
        const answer = await renewal('users/auth/access', refresh)
        if (okRenewal(answer.status) && nonEmpty(answer.data?.accessToken)) {
          setAuthValue('access', answer.data.accessToken, TOKEN_LIFETIME_S)
          setBearer(answer.data.accessToken)
        }
      } catch (error) {
        logFailure('Ошибка обновления токена доступа:', error)
      }
    }
  }

  http.interceptors.request.use(prepare)
  http.interceptors.response.use(
    (response) => {
      try {
        if (response.config.baseURL) localStorage.setItem('working_host', response.config.baseURL)
      } catch (error) {
        logFailure('Не удалось сохранить working_host:', error)
      }
      return response
    },
    async (error) => {
      const config: InternalAxiosRequestConfig | undefined = error?.config
      if (!config || axios.isCancel(error)) throw error
      const url = config.url ?? ''
      if (url.includes('.ts') || url.includes('.m3u8')) {
        console.error('ts download err')
        throw error
      }
      // Only requests for the API host in use fail over; other hosts' answers are theirs.
      if (isAbsolute(url)) throw error
      const status: number | undefined = error.response?.status
      if (status === 401 && !config._renewed) return afterRefusal(config, error)
      if (status !== undefined && status < 500) throw error

      const attempt = (config._retryAttempt ?? 0) + 1
      config._retryAttempt = attempt
      const next = hosts[hosts.indexOf(currentApiHost) + 1]
      if (next === undefined || attempt > MAX_FAILOVERS) throw error
      await sleep(FAILOVER_STEP_MS * attempt)
      currentApiHost = next
      config.baseURL = next
      return http.request(config)
    },
  )

  function reportError(classification: string, error: string | string[]) {
    const text = Array.isArray(error) ? error.join('; ') : error
    http.post('reports/catch/', { classification, error: text }).catch(() => undefined)
  }

  async function loadInternetInfo(): Promise<void> {
    let answer
    try {
      answer = await plain.get(hosts[0] + 'i', { responseType: 'text', validateStatus: () => true })
    } catch {
      return
    }
    if (answer.status < 200 || answer.status > 299) {
      onInternetInfo({ offline: true })
      return
    }
    let value: unknown
    try {
      value = typeof answer.data === 'string' ? JSON.parse(answer.data) : answer.data
    } catch {
      console.error('Не удалось разобрать сведения о подключении')
      return
    }
    if (value === null) {
      onInternetInfo({ offline: true })
    } else if (typeof value === 'object' && !Array.isArray(value)) {
      onInternetInfo({ ...(value as Omit<InternetInfo, 'offline'>), offline: false })
    }
  }

  return { http, currentApiHost: () => currentApiHost, getClientTag, reportError, loadInternetInfo, renewTokens: () => renew(() => {}),
    renewRefusedToken: async () => {
      const refresh = getRefreshToken()
      if (refresh) await renewRefused(refresh)
    },
  }
}
