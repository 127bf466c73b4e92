// Types for importing the stand-in from TypeScript tests.
export type HostName = 'api1' | 'api2' | 'api3' | 'api4' | 'short' | 'help' | 'media'
export type HostMode = 'normal' | 'refuse' | 'hold' | { status: number; json?: unknown; times?: number }

export interface LogEntry {
  host: HostName
  method: string
  url: string
  path: string
  headers: Record<string, string | string[] | undefined>
  /** The body as UTF-8 text. */
  body: string
  /** The body's bytes as sent. */
  bytes: Buffer
  time: number
  status?: number
}

export interface MultipartPart {
  name?: string
  filename?: string
  contentType?: string
  headers: Record<string, string>
  data: Buffer
}

export interface RouteContext {
  method: string
  /** The raw path, query left off. */
  path: string
  params: Record<string, string>
  query: URLSearchParams
  rawQuery: string
  /** A JSON body, parsed. */
  body: any
  /** The body as UTF-8 text. */
  rawBody: string
  bytes: Buffer
  /** The parts of a multipart body; throws on a body that is not one. */
  multipart(): MultipartPart[]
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
  second: { id: string; username: string; level: number; exp: number; email: string }
  secondPassword: string
  emailCode: string
  access: Set<string>
  refresh: Set<string>
  holders: Map<string, string>
  codesSent: { email: string; redirect: string }[]
}

export interface StandinState {
  accounts: Accounts
  internetInfo: unknown
  [key: string]: unknown
}

export interface AppSocketControl {
  log: {
    handshakes: { path: string; host: HostName; url: string; headers: Record<string, string | string[] | undefined>; accepted: boolean; time: number }[]
    frames: { binary: boolean; text?: string; bytes?: number[]; host: HostName; time: number }[]
  }
  readonly open: number
  send(text: string): void
  close(code?: number, reason?: string): void
  drop(): void
}

export interface StreamsControl {
  /** `q` values of every master request, oldest first. */
  masterLog: { host: HostName; q: string[] }[]
  /** Makes the HLS streams once (ffmpeg); later calls resolve at once. */
  prepare(): Promise<string>
}

export interface SocketContext {
  path: string
  query: URLSearchParams
  headers: Record<string, string | string[] | undefined>
  host: HostName
  state: StandinState
}

export interface SocketOptions {
  /** Host names; every API host when left out. */
  hosts?: HostName[]
  /** true accepts; a number refuses with that status. */
  accept?(ctx: SocketContext): true | number
  open?(ws: import('ws').WebSocket, ctx: SocketContext): void
  message?(ws: import('ws').WebSocket, data: string | Buffer, ctx: SocketContext): void
}

export interface SocketEndpoint extends AppSocketControl {
  readonly path: string
  readonly clients: Set<import('ws').WebSocket>
}

export interface RouteOptions {
  /** Matched against the whole path on every API host, not below its prefix. */
  root?: boolean
  /** Only these hosts; a host that is not an API host is matched at its root. */
  hosts?: HostName[]
}

export interface OverrideBehaviour extends RouteOptions {
  status?: number
  json?: unknown
  text?: string
  bytes?: Uint8Array
  headers?: Record<string, string>
  handler?(ctx: RouteContext): Answer | Promise<Answer>
  /** Requests wait until release(). */
  hold?: boolean
  delayMs?: number
  /** Removed after this many requests. */
  times?: number
}

export interface OverrideHandle {
  readonly id: number
  readonly hits: number
  readonly waiting: number
  release(): void
  hold(): void
  remove(): void
}

export interface PresenceTemplate {
  username: string
  /** Seconds before now; becomes `updated_at`. */
  agoSeconds?: number
  updated_at?: number | string
  anime_title?: string
  episode?: number
  translation?: string
  time?: number
}

export interface Standin {
  log: LogEntry[]
  appSocket: AppSocketControl
  streams: StreamsControl
  hosts: Record<HostName, { port: number; origin: string; baseUrl: string; mode: HostMode }>
  state: StandinState
  route(method: string, pattern: string, handler: (ctx: RouteContext) => Answer | Promise<Answer>, options?: RouteOptions): void
  override(method: string, pattern: string, behaviour?: OverrideBehaviour): OverrideHandle
  overrides(): OverrideHandle[]
  socket(path: string, options?: SocketOptions): SocketEndpoint
  socketAt(path: string): SocketEndpoint | undefined
  setPresence(records: PresenceTemplate[]): void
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
