import { nativeCommands } from '../bindings/shell'
import { logFailure } from '../shared/log'
import { listOf, type Shape } from '../shared/records'

const fileQueues = new Map<string, Promise<unknown>>()
// Reads of one file queued one right after another share one read: nothing
// between them changes the file. Every row of an episode list asks for the
// downloaded records, and each read would wait for the one before.
const sharedReads = new Map<string, Promise<unknown[]>>()
// A read started ahead of its page (during the navigation's loading step)
// serves the page's reads of that file for a short while, unless a write of
// the file is queued first. `settled` lets the page draw it on its first render.
interface Prefetched {
  read: Promise<unknown>
  settled?: { value: unknown }
  until: number
}
const prefetched = new Map<string, Prefetched>()
export const PREFETCH_KEEP_MS = 3000

// Work on one cache file runs one step after another, so a late answer of an
// earlier write never lands over a later one and read-modify-write updates
// never drop each other's records.
function enqueue<T>(filename: string, step: () => Promise<T>): Promise<T> {
  // Whatever is queued after a shared read comes between it and later reads.
  sharedReads.delete(filename)
  prefetched.delete(filename)
  const run = (fileQueues.get(filename) ?? Promise.resolve()).then(step)
  const settled = run.catch(() => undefined)
  fileQueues.set(filename, settled)
  void settled.then(() => {
    if (fileQueues.get(filename) === settled) fileQueues.delete(filename)
  })
  return run
}

async function writeNow(filename: string, value: unknown): Promise<void> {
  try {
    await nativeCommands.writeJson(filename, JSON.stringify(value, null, 2))
    console.log('Данные сохранены!')
  } catch (error) {
    logFailure('Ошибка сохранения:', error)
  }
}

/** Writes the value as JSON indented by 2 into the cache folder; never fails. */
export function saveJsonFile(filename: string, value: unknown): Promise<void> {
  return enqueue(filename, () => writeNow(filename, value))
}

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

/** Reads and parses a cache file; any failure (a file past its limit too) rejects with the message "null". */
export function loadJsonFile<T = unknown>(filename: string): Promise<T> {
  const ahead = prefetched.get(filename)
  if (ahead && ahead.until >= Date.now()) return ahead.read as Promise<T>
  return readNow<T>(filename)
}

async function readNow<T>(filename: string): Promise<T> {
  try {
    const text = await nativeCommands.readJson(filename)
    const limit = cacheFileLimit(filename)
    if (text.length > limit) throw new Error(`cache file too large: ${text.length} characters, at most ${limit}`)
    return JSON.parse(text) as T
  } catch (error) {
    logFailure('Ошибка загрузки:', error)
    throw new Error('null')
  }
}

/**
 * Starts reading and parsing a cache file now for the reads of it made within
 * PREFETCH_KEEP_MS: the navigation's loading step reads a page's cache files
 * while nothing else is drawn. A write of the file queued meanwhile ends it.
 */
export function prefetchJsonFile(filename: string): void {
  const known = prefetched.get(filename)
  if (known && known.until >= Date.now()) return
  // Writes already queued land first, as they would before the page's read.
  const read = (fileQueues.get(filename) ?? Promise.resolve()).then(() => readNow(filename))
  const entry: Prefetched = { read, until: Date.now() + PREFETCH_KEEP_MS }
  read.then(
    (value) => (entry.settled = { value }),
    () => undefined,
  )
  prefetched.set(filename, entry)
  // The parsed file is let go once no page can take it any more.
  setTimeout(() => {
    if (prefetched.get(filename) === entry) prefetched.delete(filename)
  }, PREFETCH_KEEP_MS)
}

/** The parsed text of a prefetched cache file once its read has answered, or undefined. */
export function prefetchedJsonFile(filename: string): unknown {
  const entry = prefetched.get(filename)
  return entry && entry.until >= Date.now() ? entry.settled?.value : undefined
}

/**
 * Read-modify-write of one cache file, queued behind every other write of it.
 * A missing or broken file counts as `fallback`. Resolves with the value
 * written; a change that gives back the very value it was handed writes nothing.
 */
export function updateJsonFile<T>(filename: string, fallback: T, change: (current: T) => T): Promise<T> {
  return enqueue(filename, async () => {
    let current: T
    try {
      // A step in the queue reads the file itself: a read ahead waits for the
      // queue, this step among it.
      current = await readNow<T>(filename)
    } catch {
      current = fallback
    }
    const next = change(current)
    if (next !== current) await writeNow(filename, next)
    return next
  })
}

/** The entries of a list file that have the shape; a file that holds no list counts as empty. */
export async function loadJsonList<T>(filename: string, shape: Shape<T>, read = loadJsonFile<unknown>): Promise<T[]> {
  try {
    return listOf(await read(filename), shape)
  } catch {
    return []
  }
}

/**
 * `loadJsonList` that waits for the writes of that file already queued. Calls
 * made while such a read waits or runs, with nothing queued after it, get its
 * list: copy it before changing it.
 */
export function loadJsonListAfterWrites<T>(filename: string, shape: Shape<T>): Promise<T[]> {
  const shared = sharedReads.get(filename)
  if (shared) return shared as Promise<T[]>
  const read = enqueue(filename, () => loadJsonList(filename, shape, readNow))
  sharedReads.set(filename, read)
  void read.then(() => {
    if (sharedReads.get(filename) === read) sharedReads.delete(filename)
  })
  return read
}
