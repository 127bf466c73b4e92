import type { Anime, User } from '../shared/types'
import { isAnime, isUser, type Shape } from '../shared/records'
import { changeJsonFile, prefetchedJsonFile, prefetchJsonFile, queryJsonFile, type JsonQuery } from './jsonFiles'
import type { ShapeName } from './jsonStore'

export const ANIMES_FILE = 'animes.json'
export const USERS_FILE = 'users.json'

type Keyed = { id: unknown }

export { sameJson } from './jsonStore'

const SHAPES = { anime: isAnime, user: isUser } satisfies Partial<Record<ShapeName, Shape<unknown>>>
type CachedShape = keyof typeof SHAPES

/** Puts one record at the end, in place of any with its id; a file that ends with it already is left as it is. */
function replaceOne<T extends Keyed>(filename: string, shape: CachedShape, record: T | undefined | null): Promise<void> {
  if (!SHAPES[shape](record)) return Promise.resolve()
  return changeJsonFile(filename, { kind: 'putLast', keys: ['id'], record: record as Record<string, unknown>, shape }).then(() => undefined)
}

/** Puts the records not yet known in front, in list order; known ones stay as they are. */
function addNew<T extends Keyed>(filename: string, shape: CachedShape, records: T[] | undefined | null): Promise<void> {
  if (!Array.isArray(records)) return Promise.resolve()
  return changeJsonFile(filename, { kind: 'addNew', key: 'id', records, shape }).then(() => undefined)
}

const byId = (id: number): JsonQuery => ({ kind: 'find', keys: ['id'], values: [id], shape: 'anime' })

export async function getCachedAnime(id: number): Promise<Anime | undefined> {
  const found = await queryJsonFile(ANIMES_FILE, byId(id))
  return isAnime(found) ? found : undefined
}

/** Starts looking the title up for `peekCachedAnime`; resolves once found or not. */
export const prefetchCachedAnime = (id: number) => prefetchJsonFile(ANIMES_FILE, byId(id))

/** The title as the look-up ahead of the page found it, without waiting. */
export function peekCachedAnime(id: number): Anime | undefined {
  const found = prefetchedJsonFile(ANIMES_FILE, byId(id))?.value
  return isAnime(found) ? found : undefined
}

export const cacheAnime = (anime: Anime | undefined | null) => replaceOne(ANIMES_FILE, 'anime', anime)
export const cacheAnimeList = (list: Anime[] | undefined | null) => addNew(ANIMES_FILE, 'anime', list)

/** A key with "-" is a user id (a UUID); any other key is a user name. */
export async function getCachedUser(key: string): Promise<User | undefined> {
  const found = await queryJsonFile(USERS_FILE, { kind: 'find', keys: [key.includes('-') ? 'id' : 'username'], values: [key], shape: 'user' })
  return isUser(found) ? found : undefined
}

export const cacheUser = (user: User | undefined | null) => replaceOne(USERS_FILE, 'user', user)
export const cacheUserList = (list: User[] | undefined | null) => addNew(USERS_FILE, 'user', list)
