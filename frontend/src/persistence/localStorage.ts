import { logFailure } from '../shared/log'
import { loadJsonFile, saveJsonFile } from './jsonFiles'

export const MIRROR_FILE = 'local-storage.json'
export const TOKEN_NAMES = ['access', 'refresh', 'refreshTime'] as const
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
      localStorage.setItem(key, String(value))
    }
  } catch (error) {
    logFailure('Ошибка восстановления настроек:', error)
  }
}

function mirrorSnapshot(): Record<string, string> {
  const snapshot = snapshotLocalStorage()
  for (const key of TOKEN_ENTRIES) delete snapshot[key]
  return snapshot
}

/** Rewrites the mirror file from local storage (tokens left out); never fails. */
export function mirrorLocalStorage(): Promise<void> {
  return saveJsonFile(MIRROR_FILE, mirrorSnapshot())
}

/** Writes one entry and mirrors local storage (tokens left out) into the cache file without waiting. */
export function setStoredItem(key: string, value: string) {
  localStorage.setItem(key, value)
  void mirrorLocalStorage()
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
