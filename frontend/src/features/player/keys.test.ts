import { describe, expect, test } from 'vitest'
import { keyAction } from './keys'

describe('keys', () => {
  const act = (key: string, fullscreen = false) => {
    const action = keyAction(key, fullscreen)
    if (action?.kind === 'volume') return ['volume', action.to(98), action.to(3)]
    if (action?.kind === 'seek') return ['seek', action.by]
    return action?.kind
  }
  test.each([
    ['f', false, 'fullscreen'],
    ['F', false, 'fullscreen'],
    ['а', false, 'fullscreen'],
    ['А', false, 'fullscreen'],
    ['Escape', false, undefined],
    ['Escape', true, 'fullscreen'],
    [' ', false, 'play'],
    ['ArrowLeft', false, ['seek', -10]],
    ['ArrowRight', false, ['seek', 10]],
    ['ArrowUp', false, ['volume', 103, 8]],
    ['ArrowDown', false, ['volume', 93, -2]],
    ['m', false, ['volume', 0, 0]],
    ['M', false, ['volume', 0, 0]],
    ['k', false, undefined],
    ['Enter', false, undefined],
  ])('%s (fullscreen %s) -> %o', (key, fullscreen, expected) => {
    expect(act(key, fullscreen)).toEqual(expected)
  })
})
