import { act } from 'react'
import { afterEach, beforeEach, describe, expect, test, vi } from 'vitest'
import type { Standin } from '../../../../tests/standin/server.mjs'
import { SAMPLE_REQUESTS } from '../../../../tests/standin/routes/social.mjs'
import { makeStore, type AppStore } from '../../app/store'
import type { PresenceEvent } from '../../shared/types'
import type { FakeShell } from '../../testing/fakeShell'
import { signInTo, useFakeShell, useStandin } from '../../testing/hooks'
import { click, pause, render, type, waitFor, type Rendered } from '../../testing/render'
import { setUserInfo } from '../common/commonSlice'
import { REQUESTS_FAILED_TEXT } from './FriendRequests'
import { FRIENDS_FAILED_TEXT } from './FriendsList'
import { FriendsPage } from './FriendsPage'
import { pageCount } from './pagedList'
import { presenceText } from './presence'

const NOW = 1_700_000_100
const event = (fields: Partial<PresenceEvent>): PresenceEvent => ({
  username: 'sakura',
  updated_at: NOW,
  anime_title: 'Ван-Пис',
  episode: 1001,
  translation: 'Субтитры',
  time: 75,
  ...fields,
})
const WATCHING = 'смотрит Ван-Пис, 1001 серия, Субтитры, 01:15'

describe('presenceText', () => {
  test.each<[string, PresenceEvent[], string | undefined, string]>([
    ['an event 30 s old: watching', [event({ updated_at: NOW - 30 })], 'sakura', WATCHING],
    ['an event 31 s old: online', [event({ updated_at: NOW - 31 })], 'sakura', 'онлайн'],
    ['no event', [], 'sakura', ''],
    ['only other users', [event({ username: 'kenji' })], 'sakura', ''],
    ['the newer of two decides (online)', [event({ updated_at: NOW - 100 }), event({ updated_at: NOW - 40 })], 'sakura', 'онлайн'],
    ['the newer of two decides, whatever the order', [event({ updated_at: NOW - 100, anime_title: 'old' }), event({ updated_at: NOW - 10 })], 'sakura', WATCHING],
    ['no name takes every event', [event({ username: 'kenji', updated_at: NOW - 40 })], undefined, 'онлайн'],
    ['a decimal text counts as a number', [event({ updated_at: String(NOW - 29.5) })], 'sakura', WATCHING],
    ['a time missing counts as 0', [event({ time: undefined })], 'sakura', 'смотрит Ван-Пис, 1001 серия, Субтитры, 00:00'],
    ['a time that is not a number', [event({ time: 'soon' as unknown as number })], 'sakura', 'смотрит Ван-Пис, 1001 серия, Субтитры, ~'],
    ['updated_at not a number shows nothing', [event({ updated_at: 'вчера' })], 'sakura', ''],
    ['updated_at empty shows nothing', [event({ updated_at: '' })], 'sakura', ''],
    ['updated_at missing shows nothing', [event({ updated_at: undefined as unknown as number })], 'sakura', ''],
    [
      'texts of the wrong type count as missing',
      [event({ anime_title: { ru: 'x' } as unknown as string, episode: [3] as unknown as number, translation: 7 as unknown as string })],
      'sakura',
      'смотрит ,  серия, , 01:15',
    ],
    ['null texts count as missing', [event({ anime_title: null as unknown as string, episode: null as unknown as number })], 'sakura', 'смотрит ,  серия, Субтитры, 01:15'],
    ['an episode given as text', [event({ episode: '12' as unknown as number })], 'sakura', 'смотрит Ван-Пис, 12 серия, Субтитры, 01:15'],
    ['a bad event beside a good one', [event({ updated_at: 'x' }), event({ updated_at: NOW - 60 })], 'sakura', 'онлайн'],
  ])('%s', (_name, events, name, text) => {
    expect(presenceText(events, name, NOW)).toBe(text)
  })
})

describe('pageCount', () => {
  test.each<[unknown, number]>([[12, 3], [10, 2], [1, 1], [0, 0], [-3, 0], [undefined, 0], ['12', 0], [Number.NaN, 0], [1e12, 10_000]])(
    '%s friends -> %i pages',
    (count, pages) => {
      expect(pageCount(count, 5)).toBe(pages)
    },
  )
})

describe('friends page against the stand-in', () => {
  let shell: FakeShell
  let standin: Standin
  let store: AppStore
  let view: Rendered | undefined

  useFakeShell({ clearLocalStorage: true, clearCookies: true }, (fresh) => (shell = fresh))
  useStandin({ routeApiClient: true }, (started) => (standin = started))
  beforeEach(() => {
    signInTo(standin)
    store = makeStore()
    store.dispatch(setUserInfo({ ...standin.state.accounts.user }))
  })
  afterEach(() => {
    view?.unmount()
    view = undefined
  })

  const $$ = (css: string) => [...view!.container.querySelectorAll<HTMLElement>(css)]
  const lists = () => $$('.friends-block-content')
  const names = (list: HTMLElement) => [...list.querySelectorAll('.friends-block-element-main-info-username')].map((e) => e.textContent)
  const requests = (path: string) => standin.log.filter((e) => e.path.replace(/^\/res\.mirror\//, '') === path).map((e) => e.url.slice(e.url.indexOf('?') + 1))
  const settled = () => waitFor(() => expect(view!.container.querySelectorAll('.loader')).toHaveLength(0), { timeout: 5000 })

  test('friends come five a page with presence or the date; the shown page asks nothing again', async () => {
    standin.setPresence([
      { username: 'sakura', agoSeconds: 5, anime_title: 'Ван-Пис', episode: 2, translation: 'Субтитры', time: 61 },
      { username: 'kenji', agoSeconds: 300, anime_title: 'x', episode: 1, translation: 'y' },
    ])
    view = render(store, <FriendsPage />)
    await settled()
    const [friends, received] = lists()
    expect(friends.querySelector('.index-page-block-title')!.textContent).toBe('Друзья (12)')
    expect(names(friends)).toEqual(['sakura', 'kenji', 'ёжик в тумане', 'ночь/день', 'mika'])
    const lines = () => [...friends.querySelectorAll('.friends-block-element-main-info')].map((e) => e.children[1].className + ': ' + e.children[1].textContent)
    await waitFor(() => expect(lines().slice(0, 3)).toEqual([
      'friends-block-element-main-info-plays: смотрит Ван-Пис, 2 серия, Субтитры, 01:01',
      'friends-block-element-main-info-plays: онлайн',
      expect.stringMatching(/^friends-block-element-main-info-text: в друзьях с \d\d\.\d\d\.24$/),
    ]))
    expect([...friends.querySelectorAll('.pages-list-page')].map((e) => e.textContent)).toEqual(['1', '2', '3'])
    expect(requests('events/presense')).toHaveLength(1)
    expect(requests('events/presense')[0]).toBe('users=sakura,kenji,%D1%91%D0%B6%D0%B8%D0%BA%20%D0%B2%20%D1%82%D1%83%D0%BC%D0%B0%D0%BD%D0%B5,%D0%BD%D0%BE%D1%87%D1%8C%2F%D0%B4%D0%B5%D0%BD%D1%8C,mika')

    click(friends.querySelectorAll('.pages-list-page')[0])
    expect(requests('users/friends/my')).toEqual(['size=5&page=0'])
    click(friends.querySelectorAll('.pages-list-page')[2])
    await settled()
    expect(requests('users/friends/my')).toEqual(['size=5&page=0', 'size=5&page=2'])
    expect(names(lists()[0])).toEqual(['юки', 'nagi'])
    expect(JSON.parse(shell.cache.get('users.json')!).length).toBe(5 + 5 + 2)

    // Received requests: the counters' number, the first page, the level tags.
    expect(received.querySelector('.index-page-block-title')!.textContent).toBe('Заявки в друзья (7)')
    expect(names(lists()[1])).toEqual(SAMPLE_REQUESTS.slice(0, 5).map((u) => u.username))
    expect(lists()[1].querySelector('.friends-block-element-main-info-tags')!.textContent).toBe('3 уровень')
    expect(lists()[1].querySelectorAll('.pages-list-page')).toHaveLength(2)
  })

  test('with every host failing the headings carry no empty count and each list says it cannot come', async () => {
    const held = standin.override('GET', 'users/friends/my', { hold: true })
    view = render(store, <FriendsPage />)
    // While loading: no "()" beside the heading.
    await waitFor(() => expect(lists()[0].querySelector('.index-page-block-title')!.textContent).toBe('Друзья '))
    held.remove()
    view.unmount()
    await act(async () => {
      for (const host of ['api1', 'api2', 'api3', 'api4'] as const) await standin.setHost(host, { status: 503 })
    })
    view = render(store, <FriendsPage />)
    await settled()
    const [friends, received] = lists()
    expect(friends.querySelector('.index-page-block-title')!.textContent).toBe('Друзья ')
    expect(friends.querySelector('.loader_text')!.textContent).toBe(FRIENDS_FAILED_TEXT)
    expect(received.querySelector('.index-page-block-title')!.textContent).toBe('Заявки в друзья ')
    expect(received.querySelector('.loader_text')!.textContent).toBe(REQUESTS_FAILED_TEXT)
  }, 20_000)

  test('a row opens its profile; "Принять" does not, and a 4xx answer reads "Ошибка"', async () => {
    const refused = standin.override('PUT', 'users/friends/requests/:name', { status: 409, times: 1 })
    view = render(store, <FriendsPage />)
    await settled()
    const accept = () => lists()[1].querySelectorAll<HTMLButtonElement>('.friend-requests-buttons button')
    click(accept()[0])
    await waitFor(() => expect(accept()[0].textContent).toBe('Ошибка'))
    expect(refused.hits).toBe(1)
    click(accept()[0])
    click(accept()[1])
    await waitFor(() => expect(accept()[1].textContent).toBe('Заявка принята'))
    expect(standin.log.filter((e) => e.method === 'PUT').map((e) => e.path.split('/').pop())).toEqual(['%D0%BA%D1%82%D0%BE%3F', '%D0%A4%D1%91%D0%B4%D0%BE%D1%80'])
    expect(store.getState().common.common.currentPageLoading.page).toBe('index')

    click(lists()[0].querySelector('.friends-block-element'))
    expect(store.getState().common.common).toMatchObject({ pageProps: { username: 'sakura' }, currentPageLoading: { page: 'profile' } })
  })

  test('three letters in a row send one search, for all three; emptying the field shows the lists', async () => {
    view = render(store, <FriendsPage />)
    await settled()
    const input = view.container.querySelector('input')
    type(input, 'с')
    type(input, 'ст')
    type(input, 'стр')
    expect(view.container.querySelector('.search-page-block-title')!.textContent).toBe('Поиск "стр":')
    expect(view.container.querySelector('.search_loader')).not.toBeNull()
    await waitFor(() => expect(view!.container.querySelector('.search_loader')).toBeNull(), { timeout: 4000 })
    expect(standin.log.filter((e) => e.path.includes('users/search')).map((e) => e.path.split('/').slice(-2).join('/'))).toEqual(['search/%D1%81%D1%82%D1%80'])
    expect(names(view.container.querySelector('.index-block-content') as HTMLElement)).toEqual(['странник'])
    expect(view.container.querySelector('.friends-block-element-main-info-tags')!.textContent).toBe('11 уровень')

    type(input, '')
    expect(lists()).toHaveLength(2)
    await pause(1700)
    expect(standin.log.filter((e) => e.path.includes('users/search'))).toHaveLength(1)
  })
})
