import { beforeEach, describe, expect, test } from 'vitest'
import type { Standin } from '../../../../tests/standin/server.mjs'
import type { Folder } from '../../shared/types'
import { signInTo, useFakeShell, useStandin } from '../../testing/hooks'
import {
  addToFolder,
  asFolderList,
  clearFolder,
  deleteFolder,
  getAnimeFolders,
  getFolder,
  getFolderItems,
  getMyFolders,
  removeFromFolder,
  renameFolder,
  sortFolders,
  SYSTEM_FOLDERS,
} from './folders'

const f = (title: string, createdDate = '2026-01-01T00:00:00Z'): Folder => ({ title, createdDate })
const titles = (list: Folder[]) => list.map((folder) => folder.title)
const DAY = 86_400_000
const daysAgo = (n: number) => new Date(Date.UTC(2026, 11, 16) - n * DAY).toISOString()

describe('sortFolders', () => {
  test.each<[string, Folder[], string[]]>([
    [
      'system folders first in their order, then own folders newest first',
      [f('Заброшено'), f('вчера', daysAgo(1)), f('Буду смотреть'), f('сегодня', daysAgo(0))],
      ['Буду смотреть', 'Заброшено', 'сегодня', 'вчера'],
    ],
    [
      'the four system folders whatever their dates',
      [f('Отслеживаемое', daysAgo(0)), f('Просмотрено', daysAgo(9)), f('Заброшено', daysAgo(3)), f('Буду смотреть', daysAgo(1))],
      [...SYSTEM_FOLDERS],
    ],
    [
      'a week-old and a day-old folder behind the system ones',
      [f('Просмотрено'), f('неделя', daysAgo(7)), f('Буду смотреть'), f('день', daysAgo(1))],
      ['Буду смотреть', 'Просмотрено', 'день', 'неделя'],
    ],
    [
      'a date that does not parse goes last; equal dates keep their order',
      [f('без даты', 'когда-то'), f('a', daysAgo(2)), f('b', daysAgo(2)), f('новая', daysAgo(0))],
      ['новая', 'a', 'b', 'без даты'],
    ],
    ['an empty list', [], []],
    ['a title that only resembles a system folder is an own folder', [f('буду смотреть', daysAgo(0)), f('Буду смотреть')], ['Буду смотреть', 'буду смотреть']],
  ])('%s', (_name, input, expected) => {
    const list = [...input]
    expect(sortFolders(list)).toBe(list)
    expect(titles(list)).toEqual(expected)
  })
})

describe('asFolderList', () => {
  test.each<[string, unknown, string[] | 'throws']>([
    ['a list of folders', [f('a'), f('b')], ['a', 'b']],
    ['entries without a text title are left out', [f('a'), null, 5, { title: 7 }, { createdDate: 'x' }], ['a']],
    ['an object is no list', { title: 'a' }, 'throws'],
    ['null', null, 'throws'],
    ['a text', '[]', 'throws'],
  ])('%s', (_name, data, expected) => {
    if (expected === 'throws') expect(() => asFolderList(data)).toThrow()
    else expect(titles(asFolderList(data))).toEqual(expected)
  })
})

describe('folder requests against the stand-in', () => {
  let standin: Standin
  useFakeShell({ clearLocalStorage: true })
  useStandin({ routeApiClient: true }, (started) => (standin = started))
  beforeEach(() => {
    signInTo(standin)
  })
  const requests = () => standin.log.filter((e) => e.method !== 'OPTIONS').map((e) => `${e.method} ${e.url}`)

  test('the title page reads, adds and removes; a title with "/" and "?" is one segment', async () => {
    expect(titles(await getMyFolders())).toEqual([...SYSTEM_FOLDERS, 'Любимое', 'С друзьями / ?'])
    expect(titles(await getAnimeFolders(3))).toEqual(['Отслеживаемое', 'С друзьями / ?'])
    await addToFolder('С друзьями / ?', 9)
    await removeFromFolder('Отслеживаемое', 3)
    expect(titles(await getAnimeFolders(9))).toEqual(['С друзьями / ?'])
    expect(titles(await getAnimeFolders(3))).toEqual(['С друзьями / ?'])
    expect((await getFolder('Отслеживаемое')).title).toBe('Отслеживаемое')
    expect(requests()).toEqual([
      'GET /folders/my',
      'GET /folders/anime/3',
      'PUT /folders/%D0%A1%20%D0%B4%D1%80%D1%83%D0%B7%D1%8C%D1%8F%D0%BC%D0%B8%20%2F%20%3F/items/9',
      'DELETE /folders/%D0%9E%D1%82%D1%81%D0%BB%D0%B5%D0%B6%D0%B8%D0%B2%D0%B0%D0%B5%D0%BC%D0%BE%D0%B5/items/3',
      'GET /folders/anime/9',
      'GET /folders/anime/3',
      'GET /folders/%D0%9E%D1%82%D1%81%D0%BB%D0%B5%D0%B6%D0%B8%D0%B2%D0%B0%D0%B5%D0%BC%D0%BE%D0%B5',
    ].map((line) => line.replace(' /', ' /res.mirror/')))
  })

  test('page "my" creates, pages, renames, clears and deletes', async () => {
    expect(await getFolder('Новая')).toMatchObject({ title: 'Новая' })
    expect(await getFolderItems('Просмотрено', 0)).toMatchObject({ count: 2, items: [{ anime: { id: 1 } }, { anime: { id: 2 } }] })
    expect(await getFolderItems('Просмотрено', 1)).toEqual({ count: 2, items: [] })
    await renameFolder('Любимое', 'Самое любимое')
    await clearFolder('Самое любимое')
    expect(await getFolderItems('Самое любимое', 0)).toEqual({ count: 0, items: [] })
    await deleteFolder('Новая')
    expect(titles(await getMyFolders())).toEqual([...SYSTEM_FOLDERS, 'Самое любимое', 'С друзьями / ?'])
    expect(requests()).toContain('DELETE /res.mirror/folders/%D0%A1%D0%B0%D0%BC%D0%BE%D0%B5%20%D0%BB%D1%8E%D0%B1%D0%B8%D0%BC%D0%BE%D0%B5?truncate=true')
    expect(requests()).toContain('DELETE /res.mirror/folders/%D0%9D%D0%BE%D0%B2%D0%B0%D1%8F?truncate=false')
  })

  test.each([
    ['a folder named "."', () => addToFolder('.', 1)],
    ['a folder named ".."', () => removeFromFolder('..', 1)],
    ['an empty folder name', () => getFolder('')],
  ])('%s is refused before anything is sent', async (_name, call) => {
    await expect(call()).rejects.toThrow('invalid path segment')
    expect(requests()).toEqual([])
  })

  test('a refused change and an answer that is no list reach the caller as failures', async () => {
    await expect(addToFolder('Нет такой', 1)).rejects.toMatchObject({ response: { status: 404 } })
    await standin.setHost('api1', { status: 200, json: { title: 'one' }, times: 1 })
    await expect(getMyFolders()).rejects.toThrow('folders: list expected')
  })
})
