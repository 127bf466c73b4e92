import type { Anime, User } from '../shared/types'
import { logFailure } from '../shared/log'
import { loadJsonList, updateJsonFile } from './jsonFiles'

export const ANIMES_FILE = 'animes.json'
export const USERS_FILE = 'users.json'

type Keyed = { id: unknown }

function asList<T>(value: unknown): T[] {
  return Array.isArray(value) ? (value as T[]) : []
}

/** Puts one record at the end, in place of any with its id. */
function replaceOne<T extends Keyed>(filename: string, record: T | undefined | null): Promise<void> {
  if (!record) return Promise.resolve()
  return updateJsonFile<unknown>(filename, [], (current) => [
    ...asList<T>(current).filter((known) => known?.id !== record.id),
    record,
  ]).then(
    () => undefined,
    (error) => logFailure('Ошибка обновления кэша:', error),
  )
}

/** Puts the records not yet known in front, in list order; known ones stay as they are. */
function addNew<T extends Keyed>(filename: string, records: T[] | undefined | null): Promise<void> {
  if (!Array.isArray(records)) return Promise.resolve()
  return updateJsonFile<unknown>(filename, [], (current) => {
    const former = asList<T>(current)
    const known = new Set(former.map((record) => record?.id))
    const fresh: T[] = []
    for (const record of records) {
      if (!record || known.has(record.id)) continue
      known.add(record.id)
      fresh.push(record)
    }
    return [...fresh, ...former]
  }).then(
    () => undefined,
    (error) => logFailure('Ошибка обновления кэша:', error),
  )
}

export async function getCachedAnime(id: number): Promise<Anime | undefined> {
  return (await loadJsonList<Anime>(ANIMES_FILE)).find((anime) => anime?.id === id)
}

export const cacheAnime = (anime: Anime | undefined | null) => replaceOne(ANIMES_FILE, anime)
export const cacheAnimeList = (list: Anime[] | undefined | null) => addNew(ANIMES_FILE, list)

/** A key with "-" is a user id (a UUID); any other key is a user name. */
export async function getCachedUser(key: string): Promise<User | undefined> {
  const users = await loadJsonList<User>(USERS_FILE)
  if (key.includes('-')) return users.find((user) => user?.id === key)
  return users.find((user) => user?.username === key)
}

export const cacheUser = (user: User | undefined | null) => replaceOne(USERS_FILE, user)
export const cacheUserList = (list: User[] | undefined | null) => addNew(USERS_FILE, list)
