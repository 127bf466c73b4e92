import { describe, expect, test } from 'vitest'
import { followPage, NO_AHEAD, type AheadState } from './aheadPage'

const drawsAhead = (page: string) => page === 'anime'

/** The state after each [current page, pending page] in turn. */
const walk = (steps: [string, string][], from: AheadState = NO_AHEAD) => {
  const states: AheadState[] = []
  let state = from
  for (const [current, pending] of steps) states.push((state = followPage(state, current, pending, drawsAhead)))
  return states
}

describe('the page drawn ahead of the loading step', () => {
  test.each<[string, [string, string][], (AheadState['ahead'] | undefined)[]]>([
    ['a step to a page drawn ahead draws it, and the commit keeps it', [['index', 'index'], ['loading', 'anime'], ['anime', 'anime']], [undefined, { page: 'anime', key: 1 }, { page: 'anime', key: 1 }]],
    ['a step to another page draws nothing ahead', [['index', 'index'], ['loading', 'search'], ['search', 'search']], [undefined, undefined, undefined]],
    ['a request made during the step leaves the page the step commits', [['loading', 'anime'], ['loading', 'search'], ['anime', 'search']], [{ page: 'anime', key: 1 }, { page: 'anime', key: 1 }, { page: 'anime', key: 1 }]],
    ['a page committed without the step is not the one drawn ahead', [['loading', 'anime'], ['search', 'anime']], [{ page: 'anime', key: 1 }, undefined]],
    ['leaving the page lets it go', [['loading', 'anime'], ['anime', 'anime'], ['loading', 'index'], ['index', 'index']], [{ page: 'anime', key: 1 }, { page: 'anime', key: 1 }, undefined, undefined]],
    ['the same page opened again from itself is a page of its own', [['loading', 'anime'], ['anime', 'anime'], ['loading', 'anime'], ['anime', 'anime']], [{ page: 'anime', key: 1 }, { page: 'anime', key: 1 }, { page: 'anime', key: 2 }, { page: 'anime', key: 2 }]],
  ])('%s', (_, steps, expected) => {
    expect(walk(steps).map((state) => state.ahead)).toEqual(expected)
  })

  test('the same page and request again is the very same state', () => {
    const [state] = walk([['loading', 'anime']])
    expect(followPage(state, 'loading', 'anime', drawsAhead)).toBe(state)
  })
})
