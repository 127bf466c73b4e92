// The one way into the native shell. Everything the page asks of the shell
// goes through here, so the bridge's shape is known in one place.

export interface ShellChannel {
  readonly id: number
  close(): void
}

export interface InvokeOptions {
  /** Named values sent as headers of a call that carries bytes. */
  headers?: Record<string, string>
  /** Takes a long text answer piece by piece, in order; the call then resolves null. */
  pieces?: (piece: string) => void
  /** Arguments whose value is a long text given as the list of its pieces (see textPieces.ts). */
  inPieces?: string[]
}

export interface ShellBridge {
  invoke(command: string, args?: unknown, options?: InvokeOptions): Promise<unknown>
  channel(onMessage: (value: unknown) => void): ShellChannel
}

export interface OsRecord {
  eol: string
  os_type: string
  platform: string
  family: string
  version: string
  arch: string
  exe_extension: string
}

declare global {
  interface Window {
    __shell?: ShellBridge
    __shell_os?: OsRecord
  }
}

function bridge(): ShellBridge {
  const shell = window.__shell
  if (!shell) throw 'shell bridge unavailable'
  return shell
}

/** Calls a native command or a service operation ("plugin:<service>|<op>"). */
export function invoke<T = unknown>(
  command: string,
  args: unknown = {},
  options: InvokeOptions = {},
): Promise<T> {
  try {
    return bridge().invoke(command, args, options) as Promise<T>
  } catch (error) {
    return Promise.reject(error)
  }
}

export function openChannel(onMessage: (value: unknown) => void): ShellChannel {
  return bridge().channel(onMessage)
}

export interface ShellEvent<T> {
  event: string
  id: number
  payload: T
}

/** Listens to a shell event; resolves with a function that stops listening. */
export async function listen<T>(event: string, handler: (event: ShellEvent<T>) => void): Promise<() => Promise<void>> {
  const channel = openChannel((value) => handler(value as ShellEvent<T>))
  let eventId: number
  try {
    eventId = await invoke<number>('plugin:event|listen', { event, target: { kind: 'Any' }, handler: channel })
  } catch (error) {
    channel.close()
    throw error
  }
  return async () => {
    channel.close()
    await invoke('plugin:event|unlisten', { event, eventId })
  }
}

/** The link of the program's scheme that came while no page listened (the one that started it), once; else null. */
export function takeWaitingLink(): Promise<unknown> {
  return invoke('plugin:deep-link|take_waiting')
}

export function emit(event: string, payload?: unknown): Promise<void> {
  return invoke('plugin:event|emit', { event, payload })
}

export function osRecord(): OsRecord | undefined {
  return window.__shell_os
}

// Native commands (the shell always allows them).

export const nativeCommands = {
  readJson: (filename: string) => invoke<string>('read_json', { filename }),
  /** `data` the text, or its pieces as `textPieces` cuts them: they go to the shell as they are, unjoined. */
  writeJson: (filename: string, data: string | string[]) =>
    typeof data === 'string' ? invoke<null>('write_json', { filename, data }) : invoke<null>('write_json', { filename, data }, { inPieces: ['data'] }),
  /** A long text goes to `onPiece` piece by piece, in order, and resolves null; a short one resolves as it is. */
  readJsonInPieces: (filename: string, onPiece: (piece: string) => void) => invoke<string | null>('read_json', { filename }, { pieces: onPiece }),
  getAppDataDir: () => invoke<string>('get_appdata_dir', {}),
  deleteFilesAsync: (paths: string[]) => invoke<null>('delete_files_async', { paths }),
  downloadFileFromUrl: (url: string, relativePath: string, filename: string) =>
    invoke<number>('download_file_from_url', { url, relativePath, filename }),
  updateRichPresence: (details: string, stateText: string, largeImage: string) =>
    invoke<null>('update_rich_presence', { details, stateText, largeImage }),
}

// Base folders of the fs and path services, sent by name as text; the shell
// maps "AppConfig" to the application's configuration folder.
export type BaseDirectory = 'AppConfig' | 'AppData'

export const shellServices = {
  appVersion: () => invoke<string>('plugin:app|version'),
  openPath: (path: string) => invoke<null>('plugin:opener|open_path', { path }),
  osType: () => invoke<string>('plugin:os|os_type'),
  joinPath: (paths: string[]) => invoke<string>('plugin:path|join', { paths }),
  readFile: async (path: string, baseDir: BaseDirectory): Promise<Uint8Array> => {
    const answer = await invoke<Uint8Array | ArrayBuffer | number[]>('plugin:fs|read_file', { path, options: { baseDir } })
    if (answer instanceof Uint8Array) return answer
    if (answer instanceof ArrayBuffer) return new Uint8Array(answer)
    return Uint8Array.from(answer)
  },
  writeFile: (path: string, bytes: Uint8Array, baseDir: BaseDirectory) =>
    invoke<null>('plugin:fs|write_file', bytes, {
      headers: { path: encodeURIComponent(path), options: JSON.stringify({ baseDir }) },
    }),
}

// The updater service: the check's answer while an update is offered, and
// the download's progress events on a channel.
export interface UpdateRecord {
  rid: number
  currentVersion: string
  version: string
  date: string
  body: string
  rawJson: unknown
}

export type UpdateDownloadEvent =
  | { event: 'Started'; data: { contentLength: number | null } }
  | { event: 'Progress'; data: { chunkLength: number } }
  | { event: 'Finished' }

export const updater = {
  /** The offered update, or null when there is none. */
  check: () => invoke<UpdateRecord | null>('plugin:updater|check'),
  /** Downloads, checks and hands over to the installer, which ends the program. */
  downloadAndInstall: async (rid: number, onEvent: (event: UpdateDownloadEvent) => void): Promise<unknown> => {
    const channel = openChannel((value) => onEvent(value as UpdateDownloadEvent))
    try {
      return await invoke('plugin:updater|download_and_install', { rid, onEvent: channel })
    } finally {
      channel.close()
    }
  },
}

export const processControls = {
  restart: () => invoke<null>('plugin:process|restart'),
}

export const windowControls = {
  minimize: () => invoke<null>('plugin:window|minimize', { label: 'main' }),
  toggleMaximize: () => invoke<null>('plugin:window|toggle_maximize', { label: 'main' }),
  close: () => invoke<null>('plugin:window|close', { label: 'main' }),
  unmaximize: () => invoke<null>('plugin:window|unmaximize', { label: 'main' }),
  setFullscreen: (value: boolean) => invoke<null>('plugin:window|set_fullscreen', { label: 'main', value }),
  /** Whether the page now lets the desktop show through it (the window draws it otherwise then). */
  setSeeThrough: (value: boolean) => invoke<null>('plugin:window|set_see_through', { label: 'main', value }),
}

// What the WebSocket service delivers to a connection's listeners: a record,
// null for a raw frame, or a plain text when reading failed.
export type WebSocketMessage =
  | { type: 'Text'; data: string }
  | { type: 'Binary' | 'Ping' | 'Pong'; data: number[] }
  | { type: 'Close'; data: { code: number; reason: string } | null }
  | null
  | string

export type WebSocketListener = (message: WebSocketMessage) => void

export type OutgoingWebSocketMessage =
  | { type: 'Text'; data: string }
  | { type: 'Binary' | 'Ping' | 'Pong'; data: number[] }
  | { type: 'Close'; data: { code: number; reason: string } | null }

function isCloseRecord(value: unknown): boolean {
  return typeof value === 'object' && value !== null && (value as { type?: unknown }).type === 'Close'
}

// Values that arrive before the first listener (a server greets at once) wait
// for it, up to this many.
const EARLY_VALUES_LIMIT = 256

export class WebSocketConnection {
  readonly id: number
  readonly #listeners: Set<WebSocketListener>
  readonly #early: { values: WebSocketMessage[]; listened: boolean }

  private constructor(id: number, listeners: Set<WebSocketListener>, early: { values: WebSocketMessage[]; listened: boolean }) {
    this.id = id
    this.#listeners = listeners
    this.#early = early
  }

  /** Resolves once the handshake is complete; header names go out in lower case. */
  static async connect(url: string, headers: [string, string][] = []): Promise<WebSocketConnection> {
    const listeners = new Set<WebSocketListener>()
    const early = { values: [] as WebSocketMessage[], listened: false }
    const channel = openChannel((value) => {
      if (!early.listened && early.values.length < EARLY_VALUES_LIMIT) early.values.push(value as WebSocketMessage)
      for (const listener of [...listeners]) listener(value as WebSocketMessage)
      // The service forgets a closed connection; nothing more comes on its channel.
      if (isCloseRecord(value)) channel.close()
    })
    let id: number
    try {
      id = await invoke<number>('plugin:websocket|connect', {
        url,
        onMessage: channel,
        config: { headers: headers.map(([name, value]) => [name.toLowerCase(), value]) },
      })
    } catch (error) {
      channel.close()
      throw error
    }
    return new WebSocketConnection(id, listeners, early)
  }

  /** Returns a function that removes the listener. The first listener also gets what came before it. */
  addListener(listener: WebSocketListener): () => void {
    this.#listeners.add(listener)
    if (!this.#early.listened) {
      this.#early.listened = true
      for (const value of this.#early.values.splice(0)) listener(value)
    }
    return () => this.#listeners.delete(listener)
  }

  send(message: string | OutgoingWebSocketMessage): Promise<null> {
    const record = typeof message === 'string' ? { type: 'Text', data: message } : message
    return invoke<null>('plugin:websocket|send', { id: this.id, message: record })
  }

  disconnect(): Promise<null> {
    return this.send({ type: 'Close', data: { code: 1000, reason: 'Disconnected by client' } })
  }
}
