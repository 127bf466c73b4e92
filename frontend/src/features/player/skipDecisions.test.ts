import { beforeEach, describe, expect, test } from 'vitest'
import { filterSkips, skipsCategory } from './skipDecisions'

beforeEach(() => localStorage.clear())

describe('skip moments', () => {
  const moments = [
    { id: 1, from: 30, to: 50, momentType: 'opening', translation: 'A', moderated: true },
    { id: 2, from: 100, to: 110, momentType: 'ending', translation: 'A', moderated: false },
    { id: 3, from: 30, to: 50, momentType: 'opening', translation: 'B', moderated: true },
  ]
  test.each([
    [undefined, 'verified', [1]],
    ['', 'verified', [1]],
    ['x', 'verified', [1]],
    ['none', 'none', []],
    ['verified', 'verified', [1]],
    ['all', 'all', [1, 2]],
    ['anything', 'all', [1, 2]],
  ])('category %s reads as %s and keeps %o', (stored, category, ids) => {
    if (stored !== undefined) localStorage.setItem('skips_category', stored)
    expect(skipsCategory()).toBe(category)
    expect(filterSkips(moments, 'A', skipsCategory()).map((m) => m.id)).toEqual(ids)
  })

  test('an answer that is not a list keeps nothing', () => {
    expect(filterSkips({ error: 1 }, 'A', 'all')).toEqual([])
    expect(filterSkips([null, 3, ...moments], 'A', 'all').map((m) => m.id)).toEqual([1, 2])
  })
})
