import { describe, expect, test, vi } from 'vitest'
import { useFakeShell } from '../testing/hooks'
import {
  addRecentSearch,
  getPreferredTranslation,
  getRecentSearches,
  getSkipTime,
  removeRecentSearch,
} from './settings'

useFakeShell({ clearLocalStorage: true })

const store = (entries: Record<string, string>) => {
  for (const [k, v] of Object.entries(entries)) localStorage.setItem(k, v)
}

describe('getSkipTime', () => {
  test.each([
    [undefined, 80],
    ['5', 80],
    ['9.99', 80],
    ['10', 10],
    ['85', 85],
    ['300', 300],
    ['301', 80],
    ['abc', 80],
    ['Infinity', 80],
    ['', 80],
  ])('stored %s -> %s', (value, seconds) => {
    if (value !== undefined) store({ skipTime: value })
    expect(getSkipTime()).toBe(seconds)
  })
})

describe('getPreferredTranslation', () => {
  test.each([
    [{ translation_42: 'AniLibria', fav_trans: 'Fav' }, 'AniLibria'],
    [{ translation_42: '', fav_trans: 'Fav' }, 'Fav'],
    [{ fav_trans: 'Fav' }, 'Fav'],
    [{ translation_42: '', fav_trans: '' }, ''],
    [{ translation_7: 'Other' }, ''],
  ])('%o -> %s', (entries, title) => {
    store(entries)
    expect(getPreferredTranslation(42)).toBe(title)
  })
})

describe('recent searches', () => {
  const brokenLine = [['Ошибка чтения недавних поисков:', expect.stringContaining('JSON')]]
  test.each<[string, string | undefined, unknown[], unknown[][]]>([
    ['missing', undefined, [], []],
    ['invalid JSON', '[{"anime_id"', [], brokenLine],
    ['valid JSON but not a list', '{"anime_id":1}', [], []],
    ['a list', '[{"anime_id":1,"title":"A","pic":"p"}]', [{ anime_id: 1, title: 'A', pic: 'p' }], []],
    [
      'entries that are not records of a title dropped',
      '[null, 1, "x", [], {}, {"anime_id":"2","title":"B","pic":"p"}, {"anime_id":3,"title":null,"pic":"p"}, {"anime_id":4,"title":"D","pic":"p"}]',
      [{ anime_id: 4, title: 'D', pic: 'p' }],
      [],
    ],
  ])('%s reads as expected', (_name, value, list, logged) => {
    const errors = vi.spyOn(console, 'error').mockImplementation(() => {})
    if (value !== undefined) store({ search_recent: value })
    expect(getRecentSearches()).toEqual(list)
    expect(errors.mock.calls).toEqual(logged)
  })

  test('six titles keep the five newest; a listed title moves to the front', () => {
    for (let id = 1; id <= 6; id++) addRecentSearch(id, `T${id}`, `p${id}`)
    expect(getRecentSearches().map((e) => e.anime_id)).toEqual([6, 5, 4, 3, 2])
    addRecentSearch(4, 'T4 new', 'p4')
    expect(getRecentSearches()).toEqual([
      { anime_id: 4, title: 'T4 new', pic: 'p4' },
      ...[6, 5, 3, 2].map((id) => ({ anime_id: id, title: `T${id}`, pic: `p${id}` })),
    ])
    removeRecentSearch(5)
    expect(getRecentSearches().map((e) => e.anime_id)).toEqual([4, 6, 3, 2])
  })

  test('a list holding a null still takes additions and removals', () => {
    store({ search_recent: '[null,{"anime_id":2,"title":"B","pic":"p"}]' })
    addRecentSearch(1, 'A', 'p')
    expect(getRecentSearches().map((e) => e.anime_id)).toEqual([1, 2])
    removeRecentSearch(2)
    expect(JSON.parse(localStorage.getItem('search_recent')!)).toEqual([{ anime_id: 1, title: 'A', pic: 'p' }])
  })

  test('adding over a list that is not a list starts a new one', () => {
    store({ search_recent: '"text"' })
    addRecentSearch(1, 'A', 'p')
    expect(getRecentSearches()).toEqual([{ anime_id: 1, title: 'A', pic: 'p' }])
  })
})
