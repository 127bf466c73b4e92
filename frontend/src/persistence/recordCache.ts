import type { Anime, User } from '../shared/types'
import { logFailure } from '../shared/log'
import { isAnime, isUser, listOf, type Shape } from '../shared/records'
import { loadJsonList, prefetchedJsonFile, updateJsonFile } from './jsonFiles'

export const ANIMES_FILE = 'animes.json'
export const USERS_FILE = 'users.json'

type Keyed = { id: unknown }

// Deeper than any record of the platform's; past it two values count as different.
const SAME_JSON_DEPTH = 64

/**
 * Whether two values of parsed JSON hold the same (object keys in any order).
 * Walks both once and stops at the first difference: two texts of an answer of
 * 1,100 episodes, made only to be compared, cost the window several ms.
 */
export function sameJson(a: unknown, b: unknown, depth = 0): boolean {
  if (a === b) return true
  if (typeof a !== 'object' || typeof b !== 'object' || a === null || b === null || depth >= SAME_JSON_DEPTH) return false
  if (Array.isArray(a) || Array.isArray(b)) {
    if (!Array.isArray(a) || !Array.isArray(b) || a.length !== b.length) return false
    for (let i = 0; i < a.length; i++) if (!sameJson(a[i], b[i], depth + 1)) return false
    return true
  }
  const left = a as Record<string, unknown>
  const right = b as Record<string, unknown>
  const keys = Object.keys(left)
  if (keys.length !== Object.keys(right).length) return false
  for (const key of keys) if (!Object.hasOwn(right, key) || !sameJson(left[key], right[key], depth + 1)) return false
  return true
}

/** Puts one record at the end, in place of any with its id; a file that ends with it already is left as it is. */
function replaceOne<T extends Keyed>(filename: string, shape: Shape<T>, record: T | undefined | null): Promise<void> {
  if (!shape(record)) return Promise.resolve()
  return updateJsonFile<unknown>(filename, [], (current) => {
    const former = listOf(current, shape)
    if (Array.isArray(current) && former.length === current.length && sameJson(former.at(-1), record)) return current
    return [...former.filter((known) => known.id !== record.id), record]
  }).then(
    () => undefined,
    (error) => logFailure('Ошибка обновления кэша:', error),
  )
}

/** Puts the records not yet known in front, in list order; known ones stay as they are. */
function addNew<T extends Keyed>(filename: string, shape: Shape<T>, records: T[] | undefined | null): Promise<void> {
  if (!Array.isArray(records)) return Promise.resolve()
  return updateJsonFile<unknown>(filename, [], (current) => {
    const former = listOf(current, shape)
    const known = new Set(former.map((record) => record.id))
    const fresh: T[] = []
    for (const record of listOf(records, shape)) {
      if (known.has(record.id)) continue
      known.add(record.id)
      fresh.push(record)
    }
    // Nothing new and nothing dropped: the file stays as it is.
    if (fresh.length === 0 && Array.isArray(current) && former.length === current.length) return current
    return [...fresh, ...former]
  }).then(
    () => undefined,
    (error) => logFailure('Ошибка обновления кэша:', error),
  )
}

export async function getCachedAnime(id: number): Promise<Anime | undefined> {
  return (await loadJsonList(ANIMES_FILE, isAnime)).find((anime) => anime.id === id)
}

/** The title as the file read ahead of the page holds it, without waiting. */
export function peekCachedAnime(id: number): Anime | undefined {
  return listOf(prefetchedJsonFile(ANIMES_FILE), isAnime).find((anime) => anime.id === id)
}

export const cacheAnime = (anime: Anime | undefined | null) => replaceOne(ANIMES_FILE, isAnime, anime)
export const cacheAnimeList = (list: Anime[] | undefined | null) => addNew(ANIMES_FILE, isAnime, list)

/** A key with "-" is a user id (a UUID); any other key is a user name. */
export async function getCachedUser(key: string): Promise<User | undefined> {
  const users = await loadJsonList(USERS_FILE, isUser)
  if (key.includes('-')) return users.find((user) => user.id === key)
  return users.find((user) => user.username === key)
}

export const cacheUser = (user: User | undefined | null) => replaceOne(USERS_FILE, isUser, user)
export const cacheUserList = (list: User[] | undefined | null) => addNew(USERS_FILE, isUser, list)
