// The cache files as the page sees them: each file is read and parsed once a
// run, changes go to that copy in the order they are made, and the file is
// written behind them, one write for the changes that came while the one
// before was on its way. Large files are held by a worker, so their parse and
// their indented text never hold the page's thread.
import { nativeCommands } from '../bindings/shell'
import { logFailure } from '../shared/log'
import { listOf, type Shape } from '../shared/records'
import { JsonStore, type JsonChange, type JsonQuery, type StoreReply, type StoreRequest } from './jsonStore'
import JsonStoreWorker from './jsonStore.worker?worker&inline'
import commandTexts from '../../../src/lib/commands/texts.json'

export type { JsonChange, JsonQuery } from './jsonStore'

// The most of a cache file the page takes in, in UTF-16 units as the page
// holds the text; a longer file counts as broken. The shell refuses files past
// 16 MiB unread, since reading one costs its window about 0.1 s a MiB here.
// Files that hold one record or one answer of the platform (a home block is
// 15 titles, about 50 KiB) get 1 Mi: an oversized list there would be parsed
// (about 0.1 s a MiB for a list of plain numbers) and put into the store whole.
export const CACHE_FILE_LIMIT = 16 * 1024 * 1024
export const SMALL_CACHE_FILE_LIMIT = 1024 * 1024
const SMALL_CACHE_FILE = /^(userinfo|home_\d+|my_folders)\.json$/

export function cacheFileLimit(filename: string): number {
  return SMALL_CACHE_FILE.test(filename) ? SMALL_CACHE_FILE_LIMIT : CACHE_FILE_LIMIT
}

// From this length on a file is held by the worker: its parse alone would take
// the page's thread for a few ms.
export const LARGE_FILE_CHARS = 128 * 1024
// A large file still crosses the bridge whole at every write: its changes wait
// for a quiet moment (a download stores a segment every 3 s or so) to share one
// write, though never longer than the most.
export const LARGE_WRITE_QUIET_MS = 5000
export const LARGE_WRITE_MOST_MS = 15000
// A large file's parsed copy takes about four times its text in the worker (a
// history of 1,000 titles some 70 MiB, four files near the bound over 200):
// once the file has been left alone this long with every change on disk, the
// copy goes, and the next use reads the file again into the worker.
export const LARGE_COPY_IDLE_MS = 10_000

interface Engine {
  request(request: StoreRequest): Promise<StoreReply>
}

const clone = <T>(value: T): T => (value === undefined ? value : structuredClone(value))

/** The store in the page, for small files; values are copied in and out, as a worker's would be. */
class PageEngine implements Engine {
  #store = new JsonStore()

  async request(request: StoreRequest): Promise<StoreReply> {
    const reply = this.#store.handle(request.kind === 'change' ? { ...request, change: clone(request.change) } : request)
    return reply.kind === 'answer' ? { ...reply, value: clone(reply.value) } : reply
  }
}

type Pending = { resolve: (reply: StoreReply) => void; reject: (error: Error) => void }

export interface WorkerPort {
  postMessage(message: unknown): void
  onmessage: ((event: MessageEvent) => void) | null
  onerror: ((event: ErrorEvent) => void) | null
  terminate(): void
}

/** The store in a worker: requests answered in the order they were posted. */
export class WorkerEngine implements Engine {
  #port: WorkerPort
  #next = 1
  #pending = new Map<number, Pending>()
  // A worker that failed answers nothing more: what is asked of it fails at once.
  #failed = false

  // The pieces of a text come ahead of their reply, which hands them on unjoined.
  #pieces = new Map<number, string[]>()

  constructor(port: WorkerPort) {
    this.#port = port
    port.onmessage = (event: MessageEvent<{ id: number; reply?: StoreReply; piece?: string; error?: string }>) => {
      const { id, reply, piece, error } = event.data
      if (piece !== undefined) {
        if (!this.#pending.has(id)) return
        const pieces = this.#pieces.get(id)
        if (pieces) pieces.push(piece)
        else this.#pieces.set(id, [piece])
        return
      }
      const pending = this.#pending.get(id)
      const pieces = this.#pieces.get(id) ?? []
      this.#pending.delete(id)
      this.#pieces.delete(id)
      if (reply) pending?.resolve(reply.kind === 'text' ? { kind: 'text', pieces } : reply)
      else pending?.reject(new Error(error ?? 'no answer'))
    }
    port.onerror = () => {
      this.#failed = true
      for (const pending of this.#pending.values()) pending.reject(new Error('cache worker failed'))
      this.#pending.clear()
      this.#pieces.clear()
    }
  }

  /** Nothing asked of it is on its way, and it has not failed. */
  get idle(): boolean {
    return this.#pending.size === 0 && !this.#failed
  }

  request(request: StoreRequest): Promise<StoreReply> {
    if (this.#failed) return Promise.reject(new Error('cache worker failed'))
    const id = this.#next++
    return new Promise((resolve, reject) => {
      this.#pending.set(id, { resolve, reject })
      this.#port.postMessage({ id, request })
    })
  }

  terminate() {
    this.#port.terminate()
  }
}

let pageEngine = new PageEngine()
let workerEngine: WorkerEngine | undefined | null
let makeWorker: () => WorkerPort | undefined = () => (typeof Worker === 'undefined' ? undefined : new JsonStoreWorker())

/** The worker's engine, started with the first large file; the page's when no worker can start. */
function largeFileEngine(): Engine {
  if (workerEngine === undefined) {
    try {
      const port = makeWorker()
      workerEngine = port ? new WorkerEngine(port) : null
    } catch (error) {
      logFailure('Ошибка загрузки:', error)
      workerEngine = null
    }
  }
  return workerEngine ?? pageEngine
}

interface FileState {
  engine: Engine
  // The file's requests, one after another in the order they were made.
  steps: Promise<unknown>
  // Changes applied to the copy, and how many of them the last finished write held.
  applied: number
  written: number
  writing: boolean
  waiters: { version: number; done: () => void }[]
  // A large file's write waiting for quiet, and when its first unwritten change came.
  quiet?: ReturnType<typeof setTimeout>
  firstUnwritten?: number
  // Steps not finished yet; whether the last write failed (the copy alone holds
  // changes); the wait before a large file's copy is let go.
  busy: number
  unsaved: boolean
  idle?: ReturnType<typeof setTimeout>
}

const files = new Map<string, FileState>()

function step<T>(state: FileState, run: () => Promise<T>): Promise<T> {
  state.busy++
  clearTimeout(state.idle)
  const result = state.steps.then(run)
  state.steps = result.catch(() => undefined)
  void state.steps.then(() => {
    if (--state.busy === 0) releaseWhenIdle(state)
  })
  return result
}

/** Starts the wait after which a large file's copy is let go, from now. */
function releaseWhenIdle(state: FileState) {
  if (state.engine === pageEngine) return
  clearTimeout(state.idle)
  state.idle = setTimeout(() => release(state), LARGE_COPY_IDLE_MS)
}

/** Nothing of the file is on its way and its copy holds nothing the file lacks. */
const settled = (state: FileState) => state.busy === 0 && !state.writing && state.quiet === undefined && state.applied === state.written && !state.unsaved

/** Lets a quiet large file's copy go; the worker ends too once it holds none and nothing could turn to it. */
function release(state: FileState) {
  state.idle = undefined
  const filename = [...files].find(([, known]) => known === state)?.[0]
  if (filename === undefined || !settled(state)) return
  files.delete(filename)
  const worker = workerEngine
  if (worker && state.engine === worker && worker.idle && [...files.values()].every((other) => other.engine !== worker && other.busy === 0)) {
    worker.terminate()
    workerEngine = undefined
    return
  }
  void state.engine.request({ kind: 'forget', file: filename }).catch(() => undefined)
}

/** The file's state; its first use reads it, unless that use replaces it whole. */
function held(filename: string, replacing = false): FileState {
  const known = files.get(filename)
  if (known) return known
  const state: FileState = { engine: pageEngine, steps: Promise.resolve(), applied: 0, written: 0, writing: false, waiters: [], busy: 0, unsaved: false }
  files.set(filename, state)
  if (replacing) return state
  void step(state, async () => {
    let text: string | undefined
    // A long text comes in pieces, which go to the worker as they come: the
    // page neither joins nor copies it whole (handing a 16 MiB text to the
    // worker held the page for a frame of some 450 ms), nor keeps the pieces
    // it handed over until the worker has parsed them.
    const pieces: string[] = []
    const sent: Promise<unknown>[] = []
    let engine: Engine | undefined
    const onPiece = (piece: string) => {
      engine ??= largeFileEngine()
      if (engine === pageEngine) pieces.push(piece)
      else sent.push(engine.request({ kind: 'piece', file: filename, text: piece }))
    }
    try {
      let whole = await nativeCommands.readJsonInPieces(filename, onPiece)
      const limit = cacheFileLimit(filename)
      if (whole === null && engine !== undefined && engine !== pageEngine) {
        if (await loadFromPieces(filename, state, engine, sent, limit)) return
        // The worker failed with the pieces: the page reads the file again for itself.
        whole = await nativeCommands.readJson(filename)
      }
      text = whole ?? pieces.join('')
      if (text.length > limit) throw new Error(`cache file too large: ${text.length} characters, at most ${limit}`)
    } catch (error) {
      // A file never written yet is an empty one, not a failure.
      if (error !== commandTexts.file_not_found) logFailure('Ошибка загрузки:', error)
      text = undefined
    }
    if (text !== undefined && text.length >= LARGE_FILE_CHARS) state.engine = largeFileEngine()
    let reply = await state.engine.request({ kind: 'load', file: filename, text }).catch(() => undefined)
    // A worker that failed leaves the file to the page.
    if (!reply && state.engine !== pageEngine) {
      state.engine = pageEngine
      reply = await pageEngine.request({ kind: 'load', file: filename, text })
    }
    if (reply?.kind === 'loaded' && reply.error !== undefined) logFailure('Ошибка загрузки:', reply.error)
  })
  return state
}

/** Inside a step: the worker joins and loads the pieces it was sent; false when it cannot (the page then reads the file itself). */
async function loadFromPieces(filename: string, state: FileState, engine: Engine, sent: Promise<unknown>[], limit: number): Promise<boolean> {
  try {
    await Promise.all(sent)
    const reply = await engine.request({ kind: 'loadPieces', file: filename, limit })
    if (reply.kind !== 'loaded') return false
    state.engine = engine
    if (reply.error !== undefined) logFailure('Ошибка загрузки:', reply.error)
    return true
  } catch {
    return false
  }
}

/** Inside a step: hands the file's copy, as its text's pieces, to the worker's store; the page lets go of its own. */
async function moveToWorker(filename: string, state: FileState, pieces: string[]) {
  const engine = largeFileEngine()
  if (engine === pageEngine) return
  const sent = pieces.map((text) => engine.request({ kind: 'piece', file: filename, text }))
  const reply = await Promise.all(sent)
    .then(() => engine.request({ kind: 'loadPieces', file: filename, limit: Infinity }))
    .catch(() => undefined)
  if (reply?.kind !== 'loaded' || reply.error !== undefined) return
  state.engine = engine
  await pageEngine.request({ kind: 'load', file: filename, text: undefined })
}

/** Starts the write of a change: at once for a small file, once changes pause for a large one. */
function scheduleWrite(filename: string, state: FileState) {
  if (state.engine === pageEngine) return writeBehind(filename, state)
  const now = Date.now()
  state.firstUnwritten ??= now
  if (state.quiet !== undefined) clearTimeout(state.quiet)
  const wait = Math.max(0, Math.min(LARGE_WRITE_QUIET_MS, state.firstUnwritten + LARGE_WRITE_MOST_MS - now))
  state.quiet = setTimeout(() => {
    state.quiet = undefined
    state.firstUnwritten = undefined
    writeBehind(filename, state)
  }, wait)
}

/** Writes the copy behind its changes: one write at a time, the next holding all that came meanwhile. */
function writeBehind(filename: string, state: FileState) {
  if (state.writing) return
  state.writing = true
  void step(state, async () => {
    const reply = await state.engine.request({ kind: 'text', file: filename })
    // The text's pieces go to the shell as they came, never joined in the page.
    const pieces = reply.kind === 'text' ? reply.pieces : ['null']
    const length = pieces.reduce((sum, piece) => sum + piece.length, 0)
    // A file that grew large in the page moves to the worker with this text.
    if (state.engine === pageEngine && length >= LARGE_FILE_CHARS) await moveToWorker(filename, state, pieces)
    return { pieces, version: state.applied }
  }).then(
    async ({ pieces, version }) => {
      try {
        await nativeCommands.writeJson(filename, pieces)
        state.unsaved = false
        console.log('Данные сохранены!')
      } catch (error) {
        // The copy keeps the change; the file's next write carries it.
        state.unsaved = true
        logFailure('Ошибка сохранения:', error)
      }
      finishWrite(filename, state, version)
    },
    (error) => {
      state.unsaved = true
      logFailure('Ошибка сохранения:', error)
      finishWrite(filename, state, state.applied)
    },
  )
}

/**
 * Writes at once what waits for quiet and resolves when every file's changes
 * are on disk, or after `most` ms: the window is closing, or an update is about
 * to replace the program, and a change held back for quiet would be lost.
 */
export function flushJsonFiles(most = 3000): Promise<void> {
  const waits: Promise<void>[] = []
  for (const [filename, state] of files) {
    if (state.quiet !== undefined) {
      clearTimeout(state.quiet)
      state.quiet = undefined
      state.firstUnwritten = undefined
      writeBehind(filename, state)
    }
    if (state.applied > state.written) waits.push(new Promise((done) => state.waiters.push({ version: state.applied, done })))
  }
  if (waits.length === 0) return Promise.resolve()
  return new Promise((done) => {
    const timer = setTimeout(done, most)
    void Promise.all(waits).then(() => {
      clearTimeout(timer)
      done()
    })
  })
}

function finishWrite(filename: string, state: FileState, version: number) {
  state.written = Math.max(state.written, version)
  const done = state.waiters.filter((waiter) => waiter.version <= state.written)
  state.waiters = state.waiters.filter((waiter) => waiter.version > state.written)
  for (const waiter of done) waiter.done()
  state.writing = false
  // Changes that came during the write follow it, unless they wait for quiet.
  if (state.applied > state.written && state.quiet === undefined && files.get(filename) === state) writeBehind(filename, state)
  else if (state.busy === 0) releaseWhenIdle(state)
}

/** Inside a step: applies the change; the version it made, or undefined when nothing changed. */
async function applyInStep(filename: string, state: FileState, change: JsonChange): Promise<number | undefined> {
  const reply = await state.engine.request({ kind: 'change', file: filename, change })
  forgetPrefetched(filename)
  if (reply.kind !== 'changed' || !reply.changed) return undefined
  const version = ++state.applied
  scheduleWrite(filename, state)
  return version
}

function whenWritten(state: FileState, version: number | undefined): Promise<void> {
  if (version === undefined || version <= state.written) return Promise.resolve()
  return new Promise((done) => state.waiters.push({ version, done }))
}

/**
 * Applies a change to the file's copy in the order of the calls. Resolves
 * with whether it changed anything once applied, or once written too when
 * `wait` is "written". Never fails; a failed write is logged.
 */
export function changeJsonFile(filename: string, change: JsonChange, wait: 'applied' | 'written' = 'written'): Promise<boolean> {
  const state = held(filename, change.kind === 'set')
  const applied = step(state, () => applyInStep(filename, state, change))
  return applied.then(
    async (version) => {
      if (wait === 'written') await whenWritten(state, version)
      return version !== undefined
    },
    (error) => {
      logFailure('Ошибка сохранения:', error)
      return false
    },
  )
}

/** Writes the value as JSON indented by 2 into the cache folder; never fails. */
export async function saveJsonFile(filename: string, value: unknown): Promise<void> {
  await changeJsonFile(filename, { kind: 'set', value })
}

/** Asks the file's copy; undefined when the file is missing or broken, or its copy is lost. */
export function queryJsonFile(filename: string, query: JsonQuery): Promise<unknown> {
  const state = held(filename)
  return step(state, async () => {
    const reply = await state.engine.request({ kind: 'query', file: filename, query })
    return reply.kind === 'answer' && !reply.broken ? reply.value : undefined
  }).catch((error) => {
    logFailure('Ошибка загрузки:', error)
    return undefined
  })
}

/** The parsed file; a missing or broken file (one past its limit too) rejects with the message "null". */
export function loadJsonFile<T = unknown>(filename: string): Promise<T> {
  const state = held(filename)
  return step(state, async () => {
    const reply = await state.engine.request({ kind: 'query', file: filename, query: { kind: 'whole' } }).catch(() => undefined)
    if (reply?.kind !== 'answer' || reply.broken) throw new Error('null')
    return reply.value as T
  })
}

/**
 * Read-modify-write of one cache file, in the order of the calls. A missing or
 * broken file counts as `fallback`. Resolves with the value written, once it
 * is; a change that gives back the very value it was handed writes nothing.
 * Large files are better changed with `changeJsonFile`, which does not bring
 * the whole file into the page.
 */
export function updateJsonFile<T>(filename: string, fallback: T, change: (current: T) => T): Promise<T> {
  const state = held(filename)
  let next: T
  const applied = step(state, async () => {
    const reply = await state.engine.request({ kind: 'query', file: filename, query: { kind: 'whole' } })
    const current = (reply.kind !== 'answer' || reply.broken ? fallback : reply.value) as T
    next = change(current)
    if (next === current) return undefined
    return applyInStep(filename, state, { kind: 'set', value: next })
  })
  return applied.then(async (version) => {
    await whenWritten(state, version)
    return next
  })
}

// Answers asked for ahead of a page (during the navigation's loading step),
// so its first render can draw them; a change of the file ends them.
interface Prefetched {
  answered: Promise<void>
  settled?: { value: unknown }
  until: number
}
const prefetched = new Map<string, Map<string, Prefetched>>()
export const PREFETCH_KEEP_MS = 3000

function forgetPrefetched(filename: string) {
  prefetched.delete(filename)
}

const queryKey = (query: JsonQuery) => JSON.stringify(query)

/** Starts asking the file now, for `prefetchedJsonFile` within PREFETCH_KEEP_MS; resolves once answered. */
export function prefetchJsonFile(filename: string, query: JsonQuery = { kind: 'whole' }): Promise<void> {
  const answers = prefetched.get(filename) ?? new Map<string, Prefetched>()
  prefetched.set(filename, answers)
  const key = queryKey(query)
  const known = answers.get(key)
  if (known && known.until >= Date.now()) return known.answered
  const entry: Prefetched = { answered: Promise.resolve(), until: Date.now() + PREFETCH_KEEP_MS }
  answers.set(key, entry)
  // The answer is let go once no page can take it any more.
  setTimeout(() => {
    if (prefetched.get(filename)?.get(key) === entry) prefetched.get(filename)?.delete(key)
  }, PREFETCH_KEEP_MS)
  entry.answered = queryJsonFile(filename, query).then((value) => {
    entry.settled = { value }
  })
  return entry.answered
}

/** The answer asked for ahead once it has come (its value undefined when the file is missing, broken or holds none), or undefined. */
export function prefetchedJsonFile(filename: string, query: JsonQuery = { kind: 'whole' }): { value: unknown } | undefined {
  const entry = prefetched.get(filename)?.get(queryKey(query))
  return entry && entry.until >= Date.now() ? entry.settled : undefined
}

/** The entries of a list file that have the shape, after the file's changes already made; a file that holds no list counts as empty. */
export async function loadJsonList<T>(filename: string, shape: Shape<T>, read = loadJsonFile<unknown>): Promise<T[]> {
  try {
    return listOf(await read(filename), shape)
  } catch {
    return []
  }
}

/**
 * Lets go of every copy, so the next use reads the files again; `worker`
 * makes the port of the large files' store (tests give one that runs here).
 */
export function dropHeldJsonFiles(worker?: () => WorkerPort | undefined) {
  for (const state of files.values()) {
    clearTimeout(state.quiet)
    clearTimeout(state.idle)
  }
  files.clear()
  prefetched.clear()
  pageEngine = new PageEngine()
  workerEngine?.terminate()
  workerEngine = undefined
  if (worker) makeWorker = worker
}
