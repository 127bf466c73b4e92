import { logFailure } from '../shared/log'
import { loadJsonFile, updateJsonFile } from './jsonFiles'

export const MIRROR_FILE = 'local-storage.json'
export const TOKEN_NAMES = ['access', 'refresh', 'refreshTime'] as const
// Entry names as earlier runs stored them in local storage; kept so a stored sign-in
// still reads.
export const TOKEN_ENTRY_SUFFIX = 'auth_token'
const TOKEN_ENTRIES = new Set<string>(TOKEN_NAMES.map((name) => name + TOKEN_ENTRY_SUFFIX))

export function snapshotLocalStorage(): Record<string, string> {
  const snapshot: Record<string, string> = {}
  for (let i = 0; i < localStorage.length; i++) {
    const key = localStorage.key(i)
    if (key !== null) snapshot[key] = localStorage.getItem(key) ?? ''
  }
  return snapshot
}

export function applyLocalStorage(entries: unknown) {
  try {
    if (entries === null || typeof entries !== 'object') throw new Error('no settings object')
    for (const [key, value] of Object.entries(entries as Record<string, unknown>)) {
      // Entries are texts; anything else counts as missing rather than becoming "null".
      if (typeof value === 'string') localStorage.setItem(key, value)
    }
  } catch (error) {
    logFailure('Ошибка восстановления настроек:', error)
  }
}

function withoutTokens(entries: Record<string, unknown>): Record<string, unknown> {
  const rest = { ...entries }
  for (const key of TOKEN_ENTRIES) delete rest[key]
  return rest
}

// The file's entries that are texts: one of another type is no entry, and a later write drops it.
function textEntries(entries: Record<string, unknown>): Record<string, string> {
  return Object.fromEntries(Object.entries(entries).filter((entry): entry is [string, string] => typeof entry[1] === 'string'))
}

const isEntries = (value: unknown): value is Record<string, unknown> =>
  value !== null && typeof value === 'object' && !Array.isArray(value)

/**
 * Rewrites the mirror file from local storage (tokens left out); never fails.
 * The file keeps entries that local storage has lost (the mirror is the copy
 * kept for that case).
 */
export async function mirrorLocalStorage(): Promise<void> {
  const snapshot = withoutTokens(snapshotLocalStorage())
  await updateJsonFile<unknown>(MIRROR_FILE, {}, (current) => ({ ...(isEntries(current) ? textEntries(withoutTokens(current)) : {}), ...snapshot }))
}

/**
 * Writes one entry and mirrors local storage into the cache file without
 * waiting. Answers whether the value reads back as written; a storage that
 * refuses to write throws as before.
 */
export function setStoredItem(key: string, value: string): boolean {
  localStorage.setItem(key, value)
  const held = localStorage.getItem(key) === value
  void mirrorLocalStorage()
  return held
}

/** Copies the mirror file back into local storage; a missing or broken file restores nothing. */
export async function restoreLocalStorage(): Promise<void> {
  let entries: unknown
  try {
    entries = await loadJsonFile(MIRROR_FILE)
  } catch {
    return
  }
  if (entries === null || typeof entries !== 'object' || Array.isArray(entries)) return
  applyLocalStorage(entries)
}
