import { describe, expect, test, vi } from 'vitest'
import type { Anime, User } from '../shared/types'
import type { FakeShell } from '../testing/fakeShell'
import { useFakeShell } from '../testing/hooks'
import { CACHE_FILE_LIMIT } from './jsonFiles'
import { cacheAnime, cacheAnimeList, cacheUser, cacheUserList, getCachedAnime, getCachedUser, sameJson } from './recordCache'

let shell: FakeShell
const anime = (id: number, russian = `T${id}`): Anime => ({ id, titles: { russian } })
const user = (id: string, username: string): User => ({ id, username, level: 1, exp: 0 })
const file = (name: string) => JSON.parse(shell.cache.get(name) ?? 'null')

useFakeShell({}, (fresh) => (shell = fresh))

describe('sameJson', () => {
  const nested = (depth: number): unknown => (depth === 0 ? 1 : [nested(depth - 1)])
  test.each<[string, unknown, unknown, boolean]>([
    ['one object', { a: 1 }, { a: 1 }, true],
    ['keys in another order', { a: 1, b: [1, { c: 'x' }] }, { b: [1, { c: 'x' }], a: 1 }, true],
    ['a value differs deep down', { a: [{ b: [1, 2] }] }, { a: [{ b: [1, 3] }] }, false],
    ['a key more', { a: 1 }, { a: 1, b: 2 }, false],
    ['a key in place of another', { a: 1, b: undefined }, { a: 1, c: undefined }, false],
    ['lists of other lengths', [1, 2], [1, 2, 3], false],
    ['a list against an object with its indices', [1], { 0: 1 }, false],
    ['null against an empty object', null, {}, false],
    ['a number against its text', 1, '1', false],
    ['nothing against a list', undefined, [], false],
    ['nesting past any record counts as different', nested(100), nested(100), false],
    ['nesting of a record', nested(20), nested(20), true],
  ])('%s', (_name, a, b, same) => {
    expect(sameJson(a, b)).toBe(same)
    expect(sameJson(b, a)).toBe(same)
  })
})

describe('animes.json', () => {
  test('a list puts unknown records in front in list order and leaves known ones as they were', async () => {
    shell.cache.set('animes.json', JSON.stringify([anime(2, 'old two'), anime(5)]))
    await cacheAnimeList([anime(7), anime(2, 'new two'), anime(9), anime(7, 'again')])
    expect(file('animes.json')).toEqual([anime(7), anime(9), anime(2, 'old two'), anime(5)])
  })

  test('one record replaces its namesake and moves to the end', async () => {
    shell.cache.set('animes.json', JSON.stringify([anime(1), anime(2, 'old'), anime(3)]))
    await cacheAnime(anime(2, 'new'))
    expect(file('animes.json')).toEqual([anime(1), anime(3), anime(2, 'new')])
  })

  test.each<[string, string | undefined, unknown[][]]>([
    ['a missing file', undefined, []],
    ['a broken file', '[{"id":', [['Ошибка загрузки:', expect.stringContaining('JSON')]]],
    ['a file that is no list', '{"id":1}', []],
    // Whole, but too long to take in: read and updated as a broken file is.
    [
      'a file past its size limit',
      JSON.stringify([anime(1, 'cached')]).padEnd(CACHE_FILE_LIMIT + 1, ' '),
      [['Ошибка загрузки:', `cache file too large: ${CACHE_FILE_LIMIT + 1} characters, at most ${CACHE_FILE_LIMIT}`]],
    ],
  ])('%s counts as empty', async (_name, text, logged) => {
    const errors = vi.spyOn(console, 'error').mockImplementation(() => {})
    if (text !== undefined) shell.cache.set('animes.json', text)
    expect(await getCachedAnime(1)).toBeUndefined()
    await cacheAnimeList([anime(1)])
    expect(file('animes.json')).toEqual([anime(1)])
    expect(await getCachedAnime(1)).toEqual(anime(1))
    expect(errors.mock.calls).toEqual(logged)
  })

  // Writing the file again would change nothing: a page's answers that hold
  // what the cache holds cost no write. A stray entry is still cleaned out.
  test.each([
    ['the last record again', false, [anime(1), anime(2)], () => cacheAnime(anime(2))],
    ['a changed last record', true, [anime(1), anime(2)], () => cacheAnime(anime(2, 'new'))],
    ['a record that is not last', true, [anime(1), anime(2)], () => cacheAnime(anime(1))],
    ['a list of known records', false, [anime(1), anime(2)], () => cacheAnimeList([anime(2), anime(1)])],
    ['known records beside a stray entry', true, [anime(1), null], () => cacheAnimeList([anime(1)])],
  ])('%s: written %s', async (_name, written, records, update) => {
    shell.cache.set('animes.json', JSON.stringify(records))
    await update()
    expect(shell.calls.some((c) => c.command === 'write_json')).toBe(written)
  })

  test('lookup matches the id by type and value; missing input writes nothing', async () => {
    shell.cache.set('animes.json', JSON.stringify([{ id: '4', titles: {} }, anime(4, 'number')]))
    expect((await getCachedAnime(4))?.titles.russian).toBe('number')
    await cacheAnime(undefined)
    await cacheAnimeList(null)
    expect(shell.calls.filter((c) => c.command === 'write_json')).toEqual([])
  })

  test('updates started together keep each other\'s records', async () => {
    await Promise.all([cacheAnimeList([anime(1)]), cacheAnimeList([anime(2)]), cacheAnime(anime(3))])
    expect(file('animes.json').map((a: Anime) => a.id).sort()).toEqual([1, 2, 3])
  })

  test('a failing write does not reach the caller', async () => {
    const errors = vi.spyOn(console, 'error').mockImplementation(() => {})
    shell.answers.write_json = () => {
      throw 'Нет места на диске'
    }
    await expect(cacheAnimeList([anime(1)])).resolves.toBeUndefined()
    await expect(cacheAnime(anime(1))).resolves.toBeUndefined()
    expect(errors.mock.calls).toEqual([['Ошибка сохранения:', 'Нет места на диске']])
  })
})

describe('users.json', () => {
  const users = [user('a1-b2', 'mira'), user('c3-d4', 'jo-jo'), user('e5-f6', 'a1-b2')]

  test.each([
    ['an id', 'c3-d4', 'jo-jo'],
    ['a name', 'mira', 'mira'],
    ['a key with "-" matches ids only', 'jo-jo', undefined],
    ['an id that is also someone\'s name', 'a1-b2', 'mira'],
    ['an unknown name', 'nobody', undefined],
  ])('lookup by %s', async (_name, key, found) => {
    shell.cache.set('users.json', JSON.stringify(users))
    expect((await getCachedUser(key))?.username).toBe(found)
  })

  test('list and single updates follow the anime rules on the id', async () => {
    shell.cache.set('users.json', JSON.stringify([user('x-1', 'old')]))
    await cacheUserList([user('y-2', 'new'), user('x-1', 'renamed')])
    expect(file('users.json')).toEqual([user('y-2', 'new'), user('x-1', 'old')])
    await cacheUser(user('x-1', 'renamed'))
    expect(file('users.json')).toEqual([user('y-2', 'new'), user('x-1', 'renamed')])
  })
})
