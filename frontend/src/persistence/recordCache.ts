import type { Anime, User } from '../shared/types'
import { logFailure } from '../shared/log'
import { isAnime, isUser, listOf, type Shape } from '../shared/records'
import { loadJsonList, updateJsonFile } from './jsonFiles'

export const ANIMES_FILE = 'animes.json'
export const USERS_FILE = 'users.json'

type Keyed = { id: unknown }

/** Puts one record at the end, in place of any with its id. */
function replaceOne<T extends Keyed>(filename: string, shape: Shape<T>, record: T | undefined | null): Promise<void> {
  if (!shape(record)) return Promise.resolve()
  return updateJsonFile<unknown>(filename, [], (current) => [
    ...listOf(current, shape).filter((known) => known.id !== record.id),
    record,
  ]).then(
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
    return [...fresh, ...former]
  }).then(
    () => undefined,
    (error) => logFailure('Ошибка обновления кэша:', error),
  )
}

export async function getCachedAnime(id: number): Promise<Anime | undefined> {
  return (await loadJsonList(ANIMES_FILE, isAnime)).find((anime) => anime.id === id)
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
