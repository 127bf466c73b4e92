import { describe, expect, test } from 'vitest'
import { makeStore } from '../../app/store'
import { useFakeShell } from '../../testing/hooks'
import { openPlayer } from './openPlayer'

useFakeShell({ clearLocalStorage: true })

describe('openPlayer', () => {
  test.each([
    ['velmora', 'player'],
    ['kodik', 'player-kodik'],
    ['', 'choose-player'],
    [undefined, 'choose-player'],
    ['other', 'choose-player'],
  ])('saved_player %s opens %s', (saved, page) => {
    if (saved !== undefined) localStorage.setItem('saved_player', saved)
    const s = makeStore()
    openPlayer(s.dispatch)
    expect(s.getState().common.common).toMatchObject({ currentPage: 'loading', currentPageLoading: { page } })
  })
})
