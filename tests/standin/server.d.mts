// Types for importing the stand-in from TypeScript tests.
export type HostName = 'api1' | 'api2' | 'api3' | 'api4' | 'short' | 'help' | 'media'
export type HostMode = 'normal' | 'refuse' | 'hold' | { status: number; json?: unknown; times?: number }

export interface LogEntry {
  host: HostName
  method: string
  url: string
  path: string
  headers: Record<string, string | string[] | undefined>
  body: string
  time: number
  status?: number
}

export interface RouteContext {
  params: Record<string, string>
  query: URLSearchParams
  rawQuery: string
  body: any
  rawBody: string
  headers: Record<string, string | string[] | undefined>
  host: HostName
  state: StandinState
}

export interface Answer {
  status?: number
  json?: unknown
  text?: string
  bytes?: Uint8Array
  headers?: Record<string, string>
}

export interface Accounts {
  user: { id: string; username: string; level: number; exp: number; email: string }
  password: string
  emailCode: string
  access: Set<string>
  refresh: Set<string>
  codesSent: { email: string; redirect: string }[]
}

export interface StandinState {
  accounts: Accounts
  internetInfo: unknown
  [key: string]: unknown
}

export interface AppSocketControl {
  log: {
    handshakes: { path: string; headers: Record<string, string | string[] | undefined>; accepted: boolean; time: number }[]
    frames: { binary: boolean; text?: string; bytes?: number[]; time: number }[]
  }
  readonly open: number
  send(text: string): void
  close(code?: number, reason?: string): void
  drop(): void
}

export type StreamFault = 'hold' | { status: number }

export interface StreamsControl {
  /** `q` values of every master request, oldest first. */
  masterLog: { host: HostName; q: string[] }[]
  /** Makes the HLS streams once (ffmpeg); later calls resolve at once. */
  prepare(): Promise<string>
  /** Holds or fails requests whose raw address contains `match` until the returned release runs. */
  fault(match: string | RegExp, mode: StreamFault): () => void
}

export interface Standin {
  log: LogEntry[]
  appSocket: AppSocketControl
  streams: StreamsControl
  hosts: Record<HostName, { port: number; origin: string; baseUrl: string; mode: HostMode }>
  state: StandinState
  route(method: string, pattern: string, handler: (ctx: RouteContext) => Answer | Promise<Answer>): void
  setHost(name: HostName, mode: HostMode): Promise<void>
  reset(): Promise<void>
  clearLog(): void
  requestsTo(name: HostName): LogEntry[]
  /** Port of the plain-HTTP control endpoint when one was asked for. */
  controlPort?: number
  readonly apiHosts: string[]
  readonly sites: { webSite: string; shortSite: string; helpSite: string; mediaHost: string }
  stop(): Promise<void>
}

export const PAGE_ORIGIN: string
export const HOSTS: Record<HostName, { port: number; prefix: string; api: boolean }>
export function splitPath(rawPath: string): string[]
export function defaultTls(): { cert: Buffer; key: Buffer }
export function caCertificate(): Buffer
export function startStandin(options?: {
  ports?: Partial<Record<HostName, number>>
  tls?: { cert: Buffer; key: Buffer }
  controlPort?: number
}): Promise<Standin>

export function portsFromSettings(settings: { apiHosts: string[]; shortSite: string; helpSite: string; mediaHost: string }): Record<'api1' | 'api2' | 'api3' | 'api4' | 'short' | 'help' | 'media', number>
