import { act } from 'react'
import { afterEach, beforeEach, describe, expect, test, vi } from 'vitest'
import type { Standin } from '../../../../tests/standin/server.mjs'
import { makeStore, type AppStore } from '../../app/store'
import { SETTINGS } from '../../settings'
import type { FakeShell } from '../../testing/fakeShell'
import { signInTo, useFakeShell, useStandin } from '../../testing/hooks'
import { click, pause, render, type Rendered, waitFor as waitInAct } from '../../testing/render'
import { setCurrentAnime, setInternetInfo, setPage, setPageProps } from '../common/commonSlice'
import { AnimePage, TITLE_FAILED_TEXT, TITLE_MISSING_TEXT } from './AnimePage'
import { apiRequestsInFlight } from '../../testing/standinApi'
import { aheadFor, warmUpAnimePage } from './warmUp'
import { EPISODE_OVERSCAN, EPISODE_ROW_HEIGHT } from './EpisodeList'

let shell: FakeShell
let store: AppStore
let view: Rendered | undefined
let standin: Standin

useFakeShell({ clearLocalStorage: true, clearCookies: true }, (fresh) => (shell = fresh))
useStandin({ routeApiClient: true }, (started) => (standin = started))

const SCROLL_HEIGHT = 520
beforeEach(() => {
  signInTo(standin)
  shell.answers['plugin:opener|open_path'] = () => null
  store = makeStore()
  // jsdom lays nothing out: the episode scroll box reports a fixed height.
  const height = Object.getOwnPropertyDescriptor(Element.prototype, 'clientHeight')!
  vi.spyOn(Element.prototype, 'clientHeight', 'get').mockImplementation(function (this: Element) {
    return this.classList.contains('immersive-list-anime-page-episodes-scroll') ? SCROLL_HEIGHT : height.get!.call(this)
  })
})
afterEach(async () => {
  // The lists the page loads beside what a test waits for are answered before
  // the stand-in is reset for the next test.
  if (view) await waitInAct(() => expect(apiRequestsInFlight()).toBe(0), { timeout: 5000 })
  view?.unmount()
  view = undefined
})

const $ = (selector: string) => view!.container.querySelector<HTMLElement>(selector)
const $$ = (selector: string) => [...view!.container.querySelectorAll<HTMLElement>(selector)]
const text = (selector: string) => $(selector)?.textContent
const requests = () => standin.log.filter((e) => e.method !== 'OPTIONS').map((e) => `${e.method} ${e.path.replace(/^\/res\.mirror\//, '')}`)
const open = (id: number) => {
  store.dispatch(setPageProps({ id }))
  view = render(store, <AnimePage />)
}
const menuEntries = () => $$('.anime_more_button_menu_button').map((b) => b.textContent)
const waitFor = (check: () => void) => waitInAct(check, { timeout: 5000 })

describe('loading the title', () => {
  test('the cached record shows first, then the fresh one, which is cached', async () => {
    shell.cache.set('animes.json', JSON.stringify([{ id: 8, titles: { russian: 'Из кэша' }, description: '' }]))
    await standin.setHost('api1', 'hold')
    open(8)
    await waitFor(() => expect(text('.title-content-title')).toBe('Из кэша'))
    expect(text('.title-content-desc')).toBe('Нет описания')
    await act(async () => {
      await standin.setHost('api1', 'normal')
    })
    await waitFor(() => expect(text('.title-content-title')).toBe('Ван-Пис'))
    // Bracket markup is stripped and the rest is text, never markup.
    expect(text('.title-content-desc')).toBe('Ван-Пис: описание для проверки.')
    expect($$('.title-content-tags span').map((s) => s.textContent)).toEqual(['HD', 'Приключения/Комедия', '1999'])
    await waitFor(() => expect(JSON.parse(shell.cache.get('animes.json')!).at(-1).titles.russian).toBe('Ван-Пис'))
  })

  test.each([
    ['a failed request', { status: 404 }, TITLE_FAILED_TEXT, [['Ошибка загрузки аниме:', 'HTTP 404']]],
    ['an answer without the title', { json: [] }, TITLE_MISSING_TEXT, []],
  ] as const)('without a cache the page spins until the answer; with %s it says so in one line', async (_name, answer, line, logged) => {
    const errors = vi.spyOn(console, 'error').mockImplementation(() => {})
    const hosts = ['api1', 'api2', 'api3', 'api4'] as const
    const override = 'status' in answer ? undefined : standin.override('GET', 'anime/ids', answer)
    if ('status' in answer) for (const host of hosts) await standin.setHost(host, answer)
    try {
      open(2)
      expect($('.loader')).not.toBeNull()
      await waitFor(() => expect(text('.loader_text')).toBe(line))
      expect($('.loader')).toBeNull()
      expect($('.immersive-list')).toBeNull()
      expect(store.getState().common.common.currentAnime).toBeUndefined()
      expect(errors.mock.calls).toEqual(logged)
    } finally {
      override?.remove()
      for (const host of hosts) await standin.setHost(host, 'normal')
    }
  })

  // The loading step reads the caches ahead: the first render draws the title
  // and its rows, and answers that hold the same draw and write nothing again.
  test('a title read ahead draws with its rows at once; the same answers again write nothing', async () => {
    open(8)
    await waitFor(() => expect(JSON.parse(shell.cache.get('episodes.json') ?? '[]').at(-1)?.episodes).toHaveLength(1100))
    await waitFor(() => expect(JSON.parse(shell.cache.get('animes.json') ?? '[]').at(-1)?.id).toBe(8))
    view!.unmount()
    store = makeStore()
    store.dispatch(setPageProps({ id: 8 }))
    store.dispatch(setPage({ page: 'anime' }))
    warmUpAnimePage(store)
    await waitFor(() => expect(store.getState().common.common.currentAnime?.id).toBe(8))
    const reads = (file: string) => shell.calls.filter((c) => c.command === 'read_json' && (c.args as { filename: string }).filename === file).length
    await pause(0)
    const readsAhead = [reads('animes.json'), reads('episodes.json')]
    const writes = () => shell.calls.filter((c) => c.command === 'write_json').length
    const writesBefore = writes()
    await standin.setHost('api1', 'hold')
    open(8)
    expect(text('.title-content-title')).toBe('Ван-Пис')
    expect($$('.immersive-list-anime-page-episodes-episode-title').slice(0, 2).map((e) => e.textContent)).toEqual(['1 эпизод', '2 эпизод'])
    const title = store.getState().common.common.currentAnime
    await act(async () => {
      await standin.setHost('api1', 'normal')
    })
    await waitFor(() => expect($('.immersive-list-anime-page-episodes-loader')).toBeNull())
    await waitFor(() => expect(standin.log.filter((e) => e.method === 'GET' && e.url.endsWith('anime/ids?ids=8'))).toHaveLength(2))
    await pause(50)
    expect(store.getState().common.common.currentAnime).toBe(title)
    // The files were read once for the run: the updates find them unchanged in the copy read ahead.
    expect([reads('animes.json'), reads('episodes.json')]).toEqual(readsAhead)
    expect(writes()).toBe(writesBefore)
  }, 20_000)

  // The loading step sends the page's requests, so their round trips pass
  // during its wait; the page takes those answers instead of asking again.
  test('a title opened through the loading step asks for each of its lists once, before the page mounts, and draws the answers with its first render', async () => {
    const page = ['GET anime/ids', 'GET anime/ids', 'GET episodes/saves/anime/1', 'GET episodes/anime/1', 'GET folders/my', 'GET folders/anime/1', 'GET anime/also/1']
    store.dispatch(setPageProps({ id: 1 }))
    store.dispatch(setPage({ page: 'anime' }))
    warmUpAnimePage(store)
    await waitFor(() => expect([...requests()].sort()).toEqual([...page].sort()))
    await waitFor(() => expect([aheadFor('related', 1)?.settled, aheadFor('save', 1)?.settled, aheadFor('episodes', 1)?.settled].every(Boolean)).toBe(true))
    // Answers that came during the step are drawn by the page's first render.
    open(1)
    expect($$('.anime_horizontal_el_anime_also')).toHaveLength(3)
    expect(text('.watch_button')).toBe('3 эп. (12:34)')
    expect($('.immersive-list-anime-page-episodes-loader')).toBeNull()
    expect($$('.immersive-list-anime-page-episodes-episode').length).toBeGreaterThan(0)
    await pause(100)
    expect([...requests()].sort()).toEqual([...page].sort())
  }, 15_000)

  // A session that changed during the step (a sign-out, another account's
  // sign-in) asks again: the save and the folders are the account's own.
  test('answers sent ahead for another session are not taken', async () => {
    store.dispatch(setPageProps({ id: 1 }))
    store.dispatch(setPage({ page: 'anime' }))
    warmUpAnimePage(store)
    await waitFor(() => expect(aheadFor('save', 1)?.settled).toBeDefined())
    signInTo(standin)
    expect(aheadFor('save', 1)).toBeUndefined()
    open(1)
    await waitFor(() => expect(requests().filter((r) => r === 'GET episodes/saves/anime/1')).toHaveLength(2))
    await waitFor(() => expect(text('.watch_button')).toBe('3 эп. (12:34)'))
  }, 15_000)

  test('a title already in the store is shown without a request', async () => {
    store.dispatch(setCurrentAnime({ id: 2, titles: { russian: 'Уже здесь' } }))
    open(2)
    expect(text('.title-content-title')).toBe('Уже здесь')
    await waitFor(() => expect(requests()).toContain('GET episodes/anime/2'))
    expect(requests().filter((r) => r.startsWith('GET anime/ids'))).toEqual([])
  })

  test('a late answer for the title asked before never replaces the one asked now', async () => {
    await standin.setHost('api1', 'hold')
    open(1)
    await waitFor(() => expect(requests()).toContain('GET anime/ids'))
    act(() => {
      store.dispatch(setCurrentAnime(undefined))
      store.dispatch(setPageProps({ id: 3 }))
    })
    await act(async () => {
      await standin.setHost('api1', 'normal')
    })
    await waitFor(() => expect(text('.title-content-title')).toBe('Магическая битва'))
    await pause(200)
    expect(store.getState().common.common.currentAnime?.id).toBe(3)
  })
})

describe('region ban', () => {
  test.each<[string, object | undefined, boolean]>([
    ['connection info unknown', undefined, false],
    ['country RU', { country: 'RU', offline: false }, true],
    ['country ru', { country: 'ru', offline: false }, true],
    ['no country', { offline: false }, true],
    ['country DE', { country: 'DE', offline: false }, false],
  ])('a banned title, %s', async (_name, info, blocked) => {
    if (info) store.dispatch(setInternetInfo(info as never))
    open(7)
    await waitFor(() => expect(text('.title-content-title')).toBe('Атака титанов'))
    if (blocked) {
      expect(text('.ban_alert')).toBe('Данное аниме недоступно для просмотра в России и странах СНГ')
      expect($('.watch_button')).toBeNull()
      expect(text('.immersive-list-anime-page-episodes')).toContain('Это аниме заблокировано в вашей стране :(')
      expect($('.immersive-list-anime-page-episodes-scroll')).toBeNull()
    } else {
      expect($('.ban_alert')).toBeNull()
      expect($('.watch_button')).not.toBeNull()
      await waitFor(() => expect($$('.immersive-list-anime-page-episodes-episode').length).toBeGreaterThan(0))
    }
  })
})

describe('buttons and lists', () => {
  test('the watch button resumes the latest save through the remembered player', async () => {
    localStorage.setItem('saved_player', 'kodik')
    open(1)
    await waitFor(() => expect(text('.watch_button')).toBe('3 эп. (12:34)'))
    expect(requests()).toContain('GET episodes/saves/anime/1')
    expect(standin.log.find((e) => e.path.endsWith('episodes/saves/anime/1'))!.url).toMatch(/\?size=1$/)
    click($('.watch_button'))
    expect(store.getState().common.common).toMatchObject({
      pageProps: { id: 1, watch_save: { animeId: 1, episode: 3, time: 754 } },
      currentPage: 'loading',
      currentPageLoading: { page: 'player-kodik' },
    })
  })

  test('without a save it reads "Смотреть" and asks which player', async () => {
    open(2)
    await waitFor(() => expect(text('.watch_button')).toBe('Смотреть'))
    click($('.watch_button'))
    expect(store.getState().common.common.pageProps).toEqual({ id: 2 })
    expect(store.getState().common.common.currentPageLoading).toEqual({ page: 'choose-player' })
  })

  test('"Открыть на сайте" hands the short site\'s title address to the opener', async () => {
    open(4)
    await waitFor(() => expect($('.watch_button2')).not.toBeNull())
    click($$('.watch_button2').find((b) => b.textContent === 'Открыть на сайте'))
    expect(shell.calls.filter((c) => c.command === 'plugin:opener|open_path').map((c) => c.args)).toEqual([
      { path: SETTINGS.shortSite + '/anime/4' },
    ])
  })

  test('1,100 episodes: a few rows in the document, the inner box 57,200 px, cached; a row starts that episode', async () => {
    open(8)
    await waitFor(() => expect($$('.immersive-list-anime-page-episodes-episode').length).toBeGreaterThan(0))
    await waitFor(() => expect($('.immersive-list-anime-page-episodes-loader')).toBeNull())
    const rows = $$('.immersive-list-anime-page-episodes-episode')
    expect(rows.length).toBeLessThanOrEqual(Math.ceil(SCROLL_HEIGHT / EPISODE_ROW_HEIGHT) + 2 * EPISODE_OVERSCAN)
    expect($('.immersive-list-anime-page-episodes-scroll > div')!.style.height).toBe('57200px')
    expect(rows[2].querySelector('.immersive-list-anime-page-episodes-episode-title')!.textContent).toBe('3 эпизод')
    // Every third episode has subtitles besides its two voice-overs.
    expect(rows.slice(0, 3).map((row) => row.querySelector('.immersive-list-anime-page-episodes-episode-desc')!.textContent)).toEqual(['2 озвучек', '2 озвучек', '3 озвучек'])
    expect(rows[2].querySelector('.immersive-list-anime-page-episodes-episode-index')!.textContent).toBe('3')
    await waitFor(() => expect(JSON.parse(shell.cache.get('episodes.json') ?? '[]').find((e: { anime_id: number }) => e.anime_id === 8)?.episodes).toHaveLength(1100))
    localStorage.setItem('saved_player', 'velmora')
    click(rows[2])
    expect(store.getState().common.common.pageProps).toEqual({ id: 8, watch_save: { animeId: 8, episode: 3, time: 0 } })
    expect(store.getState().common.common.currentPageLoading).toEqual({ page: 'player' })
  }, 20_000)

  test('the episode menu opens beside its button without starting the episode', async () => {
    open(2)
    await waitFor(() => expect($$('button.ilap-episode-button').length).toBeGreaterThan(0))
    click($$('button.ilap-episode-button')[0])
    expect(store.getState().common.common.currentPage).not.toBe('loading')
    expect(text('.ilap-episode-context-menu')).toBe('тут покашта нет кнопок :((но мы их добавим потом')
    click($$('button.ilap-episode-button')[0])
    expect($('.ilap-episode-context-menu')).toBeNull()
  })

  test('a row\'s download button opens its dialog over the window with the stand-in\'s uploads; "Скачать" lists the task', async () => {
    open(1)
    await waitFor(() => expect($$('div.ilap-episode-button').length).toBeGreaterThan(1))
    const page = store.getState().common.common.currentPageLoading
    const dialog = () => document.body.querySelector<HTMLElement>('.diag')
    const buttons = (css: string) => [...dialog()!.querySelectorAll<HTMLElement>(css)]
    click($$('div.ilap-episode-button')[0])
    expect(dialog()!.parentElement).toBe(document.body)
    expect(store.getState().common.common.currentPageLoading).toBe(page)
    await waitFor(() => expect(buttons('.diag-choose-line:not(.diag-buttons)')[0].textContent).toBe('AniLibria'))
    click(buttons('.diag-button').find((b) => b.textContent === 'AniLibria'))
    expect(buttons('.diag-choose-line')[1].textContent).toBe('1080p720p480p')
    click(buttons('.diag-button').find((b) => b.textContent === '720p'))
    click(buttons('.diag-button').find((b) => b.textContent === 'Скачать'))
    await waitFor(() => expect(dialog()).toBeNull())
    expect(store.getState().videos.videos.downloadTasks).toEqual([{
      title: 'Стальной алхимик 1 эп. в AniLibria (720p)',
      src: `${standin.hosts.media.origin}/streams/own/1/1/anilibria/720.m3u8`,
      anime_id: 1,
      episode: 1,
      translation: 'AniLibria',
      quality: 720,
      fragsDone: 0,
      fragsAll: 999,
    }])
    expect($$('div.ilap-episode-button').map((b) => b.textContent).slice(0, 2)).toEqual(['0%', 'download'])
    expect(store.getState().common.common.currentPageLoading).toBe(page)
  })

  test('a failed episode request keeps the cached episodes on show', async () => {
    const cached = [{ ID: 1, anime_id: 2, number: 1, translations: [{ title: 'x' }] }]
    shell.cache.set('episodes.json', JSON.stringify([{ anime_id: 2, episodes: cached }]))
    store.dispatch(setCurrentAnime({ id: 2, titles: { russian: 'Врата Штейна' } }))
    for (const host of ['api1', 'api2', 'api3', 'api4'] as const) await standin.setHost(host, { status: 404 })
    const errors = vi.spyOn(console, 'error').mockImplementation(() => {})
    open(2)
    await waitFor(() => expect($('.immersive-list-anime-page-episodes-loader')).toBeNull())
    expect($$('.immersive-list-anime-page-episodes-episode-title').map((e) => e.textContent)).toEqual(['1 эпизод'])
    // Each of the page's lists fails once, in whatever order their answers come.
    await waitFor(() => expect(errors.mock.calls.map((call) => call.join(' ')).sort()).toEqual([
      'Ошибка загрузки папок аниме: HTTP 404',
      'Ошибка загрузки папок: HTTP 404',
      'Ошибка загрузки похожих: HTTP 404',
      'Ошибка загрузки сохранения: HTTP 404',
      'Ошибка загрузки эпизодов: HTTP 404',
    ].sort()))
  })

  test('related titles come as cards; a title without any reads "Недостаточно информации"', async () => {
    open(8)
    await waitFor(() => expect($$('.anime_horizontal_el_anime_also').length).toBe(7))
    expect(requests()).toContain('GET anime/ids')
    expect(standin.log.some((e) => e.url.endsWith('anime/ids?ids=1,4,3,9,7,11,12'))).toBe(true)
    view!.unmount()
    store.dispatch(setCurrentAnime(undefined))
    open(12)
    await waitFor(() => expect(requests()).toContain('GET anime/also/12'))
    expect(text('.anime_watch_also_none_text2')).toBe('Недостаточно информации')
  })
})

describe('tracking and folders', () => {
  const TRACKING_PUT = 'PUT /res.mirror/folders/%D0%9E%D1%82%D1%81%D0%BB%D0%B5%D0%B6%D0%B8%D0%B2%D0%B0%D0%B5%D0%BC%D0%BE%D0%B5/items/8'
  const openMenu = async (id: number) => {
    open(id)
    await waitFor(() => expect(requests()).toContain(`GET folders/anime/${id}`))
    // The page's lists are in, so a host a test then fails meets only its change.
    await waitFor(() => expect(apiRequestsInFlight()).toBe(0))
    click($('.watch_button3'))
    expect($('.anime_more_button_menu')!.className).toBe('anime_more_button_menu menu')
  }

  test('tracking on sends the encoded PUT; the folder view shows it held', async () => {
    await openMenu(8)
    await waitFor(() => expect(menuEntries()[0]).toBe('Отслеживать'))
    click($$('.anime_more_button_menu_button')[0])
    expect(menuEntries()[0]).toBe('Перестать отслеживать')
    await waitFor(() => expect(standin.log.map((e) => `${e.method} ${e.url}`)).toContain(TRACKING_PUT))
    click($$('.anime_more_button_menu_button')[1])
    expect($('.anime_more_button_menu')!.className).toBe('anime_more_button_menu folders')
    await waitFor(() => expect(menuEntries()).toEqual([
      'Назад', 'addБуду смотреть', 'addПросмотрено', 'addЗаброшено', 'removeОтслеживаемое', 'addС друзьями / ?', 'addЛюбимое',
    ]))
    // Closing and opening again shows the menu view.
    click($('.anime_more_button_close'))
    expect($('.anime_more_button_menu')!.className).toBe('anime_more_button_menu hidden')
    click($('.watch_button3'))
    expect(menuEntries()[0]).toBe('Перестать отслеживать')
  })

  test('tracking on, the DELETE fails: the flag and the folder entry come back', async () => {
    const errors = vi.spyOn(console, 'error').mockImplementation(() => {})
    await openMenu(3)
    await waitFor(() => expect(menuEntries()[0]).toBe('Перестать отслеживать'))
    await standin.setHost('api1', { status: 409 })
    click($$('.anime_more_button_menu_button')[0])
    expect(menuEntries()[0]).toBe('Отслеживать')
    await waitFor(() => expect(menuEntries()[0]).toBe('Перестать отслеживать'))
    click($$('.anime_more_button_menu_button')[1])
    expect(menuEntries()).toContain('removeОтслеживаемое')
    expect(errors.mock.calls).toEqual([['Ошибка папки отслеживания:', 'HTTP 409']])
  })

  test('a folder change shows at once and a failure takes back only that change', async () => {
    const errors = vi.spyOn(console, 'error').mockImplementation(() => {})
    await openMenu(8)
    click($$('.anime_more_button_menu_button')[1])
    await waitFor(() => expect(menuEntries()).toContain('addЛюбимое'))
    const entry = (title: string) => $$('.anime_more_button_menu_button').find((b) => b.textContent?.endsWith(title))!
    click(entry('Любимое'))
    expect(entry('Любимое').textContent).toBe('removeЛюбимое')
    await waitFor(() => expect(requests()).toContain('PUT folders/Любимое/items/8'.replace('Любимое', encodeURIComponent('Любимое'))))
    await standin.setHost('api1', { status: 409 })
    click(entry('Заброшено'))
    expect(entry('Заброшено').textContent).toBe('removeЗаброшено')
    await waitFor(() => expect(entry('Заброшено').textContent).toBe('addЗаброшено'))
    expect(entry('Любимое').textContent).toBe('removeЛюбимое')
    await act(async () => {
      await standin.setHost('api1', 'normal')
    })
    click(entry('Любимое'))
    await waitFor(() => expect(requests()).toContain('DELETE folders/' + encodeURIComponent('Любимое') + '/items/8'))
    expect(entry('Любимое').textContent).toBe('addЛюбимое')
    expect(errors.mock.calls).toEqual([['Ошибка добавления в папку:', 'HTTP 409']])
  })

  test('a change made before the title\'s folders arrive survives their answer', async () => {
    const held = standin.override('GET', 'folders/anime/:id', { hold: true })
    open(8)
    await waitFor(() => expect($('.watch_button3')).not.toBeNull())
    click($('.watch_button3'))
    click($$('.anime_more_button_menu_button')[1])
    await waitFor(() => expect(menuEntries()).toContain('addЛюбимое'))
    const entry = () => $$('.anime_more_button_menu_button').find((b) => b.textContent?.endsWith('Любимое'))!
    click(entry())
    await waitFor(() => expect(held.waiting).toBe(1))
    await act(async () => {
      held.release()
    })
    await waitFor(() => expect(requests()).toContain('PUT folders/' + encodeURIComponent('Любимое') + '/items/8'))
    await pause(200)
    expect(entry().textContent).toBe('removeЛюбимое')
  })

  test('a folder named ".." fails its change like a failed request, and nothing is sent', async () => {
    standin.state.folders = [{ title: '..', createdDate: '2026-01-01T00:00:00Z', items: [] }]
    const errors = vi.spyOn(console, 'error').mockImplementation(() => {})
    await openMenu(8)
    click($$('.anime_more_button_menu_button')[1])
    await waitFor(() => expect(menuEntries()).toEqual(['Назад', 'add..']))
    click($$('.anime_more_button_menu_button')[1])
    await waitFor(() => expect(menuEntries()).toEqual(['Назад', 'add..']))
    await pause(100)
    expect(standin.log.filter((e) => e.method === 'PUT' || e.method === 'DELETE')).toEqual([])
    expect(errors.mock.calls).toEqual([['Ошибка добавления в папку:', 'invalid path segment']])
  })

  test('"Смотреть вместе" opens joint viewing for the title', async () => {
    await openMenu(4)
    click($$('.anime_more_button_menu_button')[2])
    expect(store.getState().common.common.pageProps).toEqual({ id: 4 })
    expect(store.getState().common.common.currentPageLoading).toEqual({ page: 'watch-together' })
  })
})

