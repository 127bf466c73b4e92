import { nativeCommands } from '../bindings/shell'
import { logFailure } from '../shared/log'

const fileQueues = new Map<string, Promise<unknown>>()

// Work on one cache file runs one step after another, so a late answer of an
// earlier write never lands over a later one and read-modify-write updates
// never drop each other's records.
function enqueue<T>(filename: string, step: () => Promise<T>): Promise<T> {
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

/** Reads and parses a cache file; any failure rejects with the message "null". */
export async function loadJsonFile<T = unknown>(filename: string): Promise<T> {
  try {
    const text = await nativeCommands.readJson(filename)
    return JSON.parse(text) as T
  } catch (error) {
    logFailure('Ошибка загрузки:', error)
    throw new Error('null')
  }
}

/**
 * Read-modify-write of one cache file, queued behind every other write of it.
 * A missing or broken file counts as `fallback`. Resolves with the value written.
 */
export function updateJsonFile<T>(filename: string, fallback: T, change: (current: T) => T): Promise<T> {
  return enqueue(filename, async () => {
    let current: T
    try {
      current = await loadJsonFile<T>(filename)
    } catch {
      current = fallback
    }
    const next = change(current)
    await writeNow(filename, next)
    return next
  })
}

/** A list file read as a list; anything else counts as empty. */
export async function loadJsonList<T>(filename: string): Promise<T[]> {
  try {
    const value = await loadJsonFile<unknown>(filename)
    return Array.isArray(value) ? (value as T[]) : []
  } catch {
    return []
  }
}

/** `loadJsonList` that waits for the writes of that file already queued. */
export function loadJsonListAfterWrites<T>(filename: string): Promise<T[]> {
  return enqueue(filename, () => loadJsonList<T>(filename))
}
