import { act } from 'react'
import { afterEach, beforeEach, describe, expect, test, vi } from 'vitest'
import type { Standin } from '../../../../tests/standin/server.mjs'
import { issueTokens } from '../../../../tests/standin/routes/auth.mjs'
import { SAMPLE_FRIENDS } from '../../../../tests/standin/routes/social.mjs'
import { makeStore, type AppStore } from '../../app/store'
import { setAuthValue } from '../../api/tokens'
import type { Anime } from '../../shared/types'
import type { FakeShell } from '../../testing/fakeShell'
import { useFakeShell, useStandin } from '../../testing/hooks'
import { click, render, waitFor, type Rendered } from '../../testing/render'
import { setUserInfo } from '../common/commonSlice'
import { AnimeCard } from '../../widgets/AnimeCard'
import { columnsForWidth } from './columns'
import { HOME_FAILED_TEXT, IndexPage } from './IndexPage'

let shell: FakeShell
let store: AppStore
let view: Rendered | undefined

useFakeShell({ clearLocalStorage: true, clearCookies: true }, (fresh) => (shell = fresh))
beforeEach(() => {
  shell.answers.update_rich_presence = () => null
  store = makeStore()
})
afterEach(() => {
  view?.unmount()
  view = undefined
})

describe('columnsForWidth', () => {
  test.each([
    [320, 1], [500, 1], [501, 2], [900, 2], [901, 3], [1500, 3], [1501, 4], [1900, 4], [1901, 5], [3840, 5],
  ])('%i px -> %i columns', (width, columns) => {
    expect(columnsForWidth(width)).toBe(columns)
  })
})

describe('AnimeCard', () => {
  const base: Anime = { id: 7, titles: { russian: 'Проверка' }, poster: 'https://m.test/p.png' }
  const card = (anime: Anime) => {
    view?.unmount()
    view = render(store, <AnimeCard anime={anime} dispatch={store.dispatch} className="extra" />)
    const tags = [...view.container.querySelectorAll('.index-block-content-element-image-tag')].map((t) => t.textContent)
    const line = view.container.querySelector('.index-block-content-element-info-desc')!.textContent
    return { tags, line }
  }

  test.each<[string, Partial<Anime>, (string | null)[], string]>([
    ['uhd and qhd', { uhd: true, qhd: true }, ['4K'], 'Нет информации'],
    ['qhd alone', { qhd: true }, ['2K'], 'Нет информации'],
    ['a score of 8.47', { score: 8.47 }, ['8.47'], '85% Рекомендуют'],
    ['a score of 0 on an announced title', { score: 0, status: 'anons' }, [], 'Анонс'],
    ['a banned title with a score', { banned: true, score: 9, uhd: true }, ['4K', '9'], 'Недоступно в РФ'],
    ['rating pg', { rating: 'pg' }, ['13+'], 'Нет информации'],
    ['rating pg_13', { rating: 'pg_13' }, ['13+'], 'Нет информации'],
    ['rating r', { rating: 'r' }, ['18+'], 'Нет информации'],
    ['rating r_plus', { rating: 'r_plus' }, ['18+'], 'Нет информации'],
    ['rating rx', { rating: 'rx' }, ['18+'], 'Нет информации'],
    ['rating none', { rating: 'none' }, [], 'Нет информации'],
    ['an unknown rating', { rating: 'g' }, [''], 'Нет информации'],
    ['all tags in order', { qhd: true, score: 7.1, rating: 'r' }, ['2K', '7.1', '18+'], '71% Рекомендуют'],
  ])('%s', (_name, fields, tags, line) => {
    expect(card({ ...base, ...fields })).toEqual({ tags, line })
  })

  test('the landscape picture wins when set; the class names the extra class', () => {
    card({ ...base, horizontal_poster: 'https://m.test/wide.png' })
    const img = view!.container.querySelector<HTMLElement>('.index-block-content-element-image-img')!
    expect(img.style.backgroundImage).toContain('https://m.test/wide.png')
    expect(view!.container.firstElementChild!.className).toBe('index-block-content-element extra')
    card({ ...base, horizontal_poster: '' })
    expect(view!.container.querySelector<HTMLElement>('.index-block-content-element-image-img')!.style.backgroundImage).toContain('p.png')
  })

  test('the picture opens the title and records a recent search; the text opens it only', () => {
    card(base)
    click(view!.container.querySelector('.index-block-content-element-info'))
    expect(store.getState().common.common).toMatchObject({ currentAnime: undefined, pageProps: { id: 7 }, currentPageLoading: { page: 'anime' } })
    expect(localStorage.getItem('search_recent')).toBeNull()
    click(view!.container.querySelector('.index-block-content-element-image'))
    expect(JSON.parse(localStorage.getItem('search_recent')!)).toEqual([{ anime_id: 7, title: 'Проверка', pic: 'https://m.test/p.png' }])
  })
})

describe('home page against the stand-in', () => {
  let standin: Standin
  const API = ['api1', 'api2', 'api3', 'api4'] as const
  const TITLES = ['Сейчас смотрят', 'Доступно в 4К', 'Онгоинги', 'Доступно в 2К', 'Лучшее']

  useStandin({ routeApiClient: true }, (started) => (standin = started))
  beforeEach(() => {
    const { accessToken } = issueTokens(standin.state.accounts)
    setAuthValue('access', accessToken, 100)
    setAuthValue('refreshTime', '1', 100)
    store.dispatch(setUserInfo({ ...standin.state.accounts.user }))
  })

  const blockTitles = () =>
    [...view!.container.querySelectorAll('.index-page-block-title')].map((e) => e.textContent).slice(1)
  const cardsUnder = (title: string) => {
    const heading = [...view!.container.querySelectorAll('.index-page-block-title')].find((e) => e.textContent === title)
    const next = heading?.nextElementSibling
    return next?.classList.contains('index-block-content') ? next.querySelectorAll('.index-block-content-element').length : 0
  }
  const settled = () => waitFor(() => expect(view!.container.querySelectorAll('.loader')).toHaveLength(0), { timeout: 5000 })
  const paths = () => standin.log.map((e) => e.url.replace(/^\/res\.(mirror|main)\//, '').replace(/^\//, ''))

  test('blocks come in the order 0, 1, 2, 4, 3 with two rows each, and every answer is cached', async () => {
    vi.stubGlobal('innerWidth', 901)
    view = render(store, <IndexPage />)
    await settled()
    expect(blockTitles()).toEqual(TITLES)
    expect(paths()).toEqual(
      expect.arrayContaining([
        'episodes/saves/popular?days=7',
        'anime/ids?ids=4,3,5,1,9,2,8',
        'anime/filter?size=15&page=0&uhd=true',
        'anime/filter?size=15&page=0&score_start=7&status=ongoing&kind=tv',
        'anime/filter?size=15&page=0&score_start=9',
        'anime/filter?size=15&page=0&qhd=true',
        'users/friends/my?size=99&page=0',
        'events/presense?users=' + SAMPLE_FRIENDS.map((f) => encodeURIComponent(f.username)).join(','),
      ]),
    )
    // 901 px is three columns: at most six cards under a block.
    expect(cardsUnder('Сейчас смотрят')).toBe(6)
    expect(cardsUnder('Лучшее')).toBe(JSON.parse(shell.cache.get('home_3.json')!).length)
    for (const n of [0, 1, 2, 3, 4]) expect(JSON.parse(shell.cache.get(`home_${n}.json`)!).length).toBeGreaterThan(0)
    const cachedIds = JSON.parse(shell.cache.get('animes.json')!).map((a: Anime) => a.id)
    expect(new Set(cachedIds).size).toBe(cachedIds.length)
    await waitFor(() => expect(view!.container.querySelector('.index-top-block-buttons button')!.textContent).toBe('group2 друзей в сети'))
    expect(JSON.parse(shell.cache.get('users.json')!).map((u: { username: string }) => u.username)).toEqual(SAMPLE_FRIENDS.map((f) => f.username))
    expect(shell.calls.find((c) => c.command === 'update_rich_presence')!.args).toEqual({
      details: 'Смотрит аниме в 4К', stateText: 'на velmora', largeImage: 'your_image_key',
    })
    vi.unstubAllGlobals()
  })

  test('with every host failing, each block shows its cached list; those with nothing give way to one line', async () => {
    shell.cache.set('home_1.json', JSON.stringify([{ id: 501, titles: { russian: 'Из кэша' } }]))
    // Entries that are no titles are left out, the rest of the list shows.
    shell.cache.set('home_0.json', '[null]')
    shell.cache.set('home_4.json', JSON.stringify([null, 5, 'x', { id: 502, titles: { russian: 'Второй' } }, { id: 'y' }]))
    const errors = vi.spyOn(console, 'error').mockImplementation(() => {})
    for (const host of API) await standin.setHost(host, { status: 503 })
    view = render(store, <IndexPage />)
    await settled()
    // every block but the first says why it has nothing new
    expect(errors.mock.calls).toEqual(Array(4).fill(['Ошибка загрузки блока:', 'HTTP 503']))
    // "Онгоинги" and "Лучшее" have no cache: no bare title, the page says it once.
    expect(blockTitles()).toEqual(['Сейчас смотрят', 'Доступно в 4К', 'Доступно в 2К'])
    expect([...view.container.querySelectorAll('.loader_text')].map((p) => p.textContent)).toEqual([HOME_FAILED_TEXT])
    expect(cardsUnder('Доступно в 4К')).toBe(1)
    expect(view.container.textContent).toContain('Из кэша')
    expect(cardsUnder('Сейчас смотрят')).toBe(0)
    expect(cardsUnder('Доступно в 2К')).toBe(1)
    expect(view.container.textContent).toContain('Второй')
    expect(shell.cache.get('home_1.json')).toContain('Из кэша')
    // Friends online cannot be counted: no count rather than "0".
    expect(view.container.querySelector('.index-top-block-buttons button')!.textContent).toBe('groupДрузья')
  }, 20_000)

  test('entries of an answer that are no titles are left out of the block and its file', async () => {
    const title = { id: 601, titles: { russian: 'Из ответа' } }
    standin.override('GET', 'anime/filter', { json: [null, 5, 'x', { id: 'y' }, title] })
    view = render(store, <IndexPage />)
    await settled()
    for (const block of ['Доступно в 4К', 'Онгоинги', 'Доступно в 2К', 'Лучшее']) expect(cardsUnder(block)).toBe(1)
    expect(JSON.parse(shell.cache.get('home_1.json')!)).toEqual([title])
  })

  test('a second visit shows the lists of the first at once', async () => {
    view = render(store, <IndexPage />)
    await settled()
    view.unmount()
    // The client stays on the host it failed over to, so hold them all.
    for (const host of API) await standin.setHost(host, 'hold')
    view = render(store, <IndexPage />)
    expect(cardsUnder('Онгоинги')).toBeGreaterThan(0)
    expect(view.container.querySelectorAll('.index-page-block-title .loader').length).toBeGreaterThan(0)
    await act(async () => {
      for (const host of API) await standin.setHost(host, 'normal')
    })
    await settled()
  })

  test('the theme button cycles the store theme', async () => {
    view = render(store, <IndexPage />)
    // The blocks' requests end before the stand-in stops, or they log its reset connections.
    await settled()
    const themeButton = () => view!.container.querySelectorAll('.index-top-block-buttons button')[2]
    expect(themeButton().textContent).toBe('')
    click(themeButton())
    expect(store.getState().common.common.theme).toBe('dark')
    expect(themeButton().textContent).toBe('Темная')
    click(themeButton())
    expect(themeButton().textContent).toBe('Прозрачная')
  })
})
