import { act } from 'react'
import { afterEach, beforeEach, describe, expect, test, vi } from 'vitest'
import type { Standin } from '../../../../tests/standin/server.mjs'
import { makeStore, type AppStore } from '../../app/store'
import type { FakeShell } from '../../testing/fakeShell'
import { signInTo, useFakeShell, useStandin } from '../../testing/hooks'
import { click, pause, render, waitFor as waitInAct, type Rendered } from '../../testing/render'
import { setCurrentAnime, setFullscreen, setPageProps } from '../common/commonSlice'
import { ChoosePlayerPage } from './ChoosePlayerPage'
import { INITIAL_KODIK_STATE, progressReport, reduceKodikMessage, safeFrameAddress, type KodikState } from './kodikMessages'
import { KodikPlayerPage, PROGRESS_INTERVAL_MS } from './KodikPlayerPage'

describe('window messages of the outside player', () => {
  const s0 = INITIAL_KODIK_STATE
  test.each<[string, unknown, Partial<KodikState> | 'unchanged']>([
    ['time', { key: 'kodik_player_time_update', value: 12.5 }, { time: 12.5 }],
    ['time as numeric text', { key: 'kodik_player_time_update', value: '40' }, { time: 40 }],
    ['duration', { key: 'kodik_player_duration_update', value: 1420 }, { duration: 1420 }],
    ['episode and translation', { key: 'kodik_player_current_episode', value: { episode: 4, translation: { title: 'AniDub' } } }, { episode: 4, translation: 'AniDub' }],
    ['episode without translation', { key: 'kodik_player_current_episode', value: { episode: 7 } }, { episode: 7 }],
    ['a translation title that is no text keeps the old one', { key: 'kodik_player_current_episode', value: { episode: 7, translation: { title: 5 } } }, { episode: 7 }],
    ['NaN time', { key: 'kodik_player_time_update', value: Number.NaN }, 'unchanged'],
    ['Infinity duration', { key: 'kodik_player_duration_update', value: Infinity }, 'unchanged'],
    ['negative time', { key: 'kodik_player_time_update', value: -3 }, 'unchanged'],
    ['an object as time', { key: 'kodik_player_time_update', value: { valueOf: () => 5 } }, 'unchanged'],
    ['an empty text as time', { key: 'kodik_player_time_update', value: ' ' }, 'unchanged'],
    ['an episode that is no number', { key: 'kodik_player_current_episode', value: { episode: 'x', translation: { title: 'A' } } }, 'unchanged'],
    ['an episode value that is no object', { key: 'kodik_player_current_episode', value: 3 }, 'unchanged'],
    ['another key', { key: 'kodik_player_pause', value: 1 }, 'unchanged'],
    ['a key in other case', { key: 'KODIK_PLAYER_TIME_UPDATE', value: 1 }, 'unchanged'],
    ['a text message', 'kodik_player_time_update', 'unchanged'],
    ['null', null, 'unchanged'],
    ['a list', [1, 2], 'unchanged'],
  ])('%s', (_name, data, change) => {
    const next = reduceKodikMessage(s0, data)
    if (change === 'unchanged') expect(next).toBe(s0)
    else expect(next).toEqual({ ...s0, ...change })
  })

  test.each<[unknown, string | undefined]>([
    ['https://player.test/embed/1', 'https://player.test/embed/1'],
    ['  https://player.test/a  ', 'https://player.test/a'],
    ['HTTPS://player.test/b', 'HTTPS://player.test/b'],
    ['http://player.test/embed/1', undefined],
    ['javascript:alert(1)', undefined],
    [' javascript:parent.__shell', undefined],
    ['data:text/html,<script>1</script>', undefined],
    ['//player.test/embed', undefined],
    ['', undefined],
    [{ url: 'https://a' }, undefined],
    [null, undefined],
  ])('frame address %j -> %j', (data, address) => {
    expect(safeFrameAddress(data)).toBe(address)
  })

  test.each<[string, number | undefined, KodikState, object | undefined]>([
    ['nothing played: no report', 5, s0, undefined],
    ['before the player named its episode', 5, { ...s0, time: 61.4, duration: 1419.6 }, { anime_id: 5, number: 1, translation: 'Русский', time: 61, duration: 1420 }],
    ['without a title: id 0', undefined, { time: 10, duration: 0, episode: 2, translation: 'A' }, { anime_id: 0, number: 2, translation: 'A', time: 10, duration: 0 }],
  ])('%s', (_name, animeId, state, report) => {
    expect(progressReport(animeId, state)).toEqual(report)
  })
})

describe('player pages', () => {
  let shell: FakeShell
  let store: AppStore
  let view: Rendered | undefined
  let standin: Standin
  useFakeShell({ clearLocalStorage: true, clearCookies: true }, (fresh) => (shell = fresh))
  useStandin({ routeApiClient: true }, (started) => (standin = started))
  beforeEach(() => {
    signInTo(standin)
    store = makeStore()
  })
  afterEach(() => {
    view?.unmount()
    view = undefined
    vi.useRealTimers()
  })
  const $ = (selector: string) => view!.container.querySelector<HTMLElement>(selector)
  const $$ = (selector: string) => [...view!.container.querySelectorAll<HTMLElement>(selector)]
  const waitFor = (check: () => void) => waitInAct(check, { timeout: 5000 })

  describe('choice page', () => {
    const choose = (index: number, remember: boolean) => {
      view = render(store, <ChoosePlayerPage />)
      expect($('.velui_quad_button')!.textContent).toBe('Продолжить с Velmora')
      click($$('.velui_var')[index])
      if (remember) click($('.velui_check'))
    }

    test('the active option shows its lines and names the button', () => {
      view = render(store, <ChoosePlayerPage />)
      expect($$('.velui_var').map((v) => v.className)).toEqual(['velui_var active', 'velui_var'])
      expect($$('.velui_var_row.second').map((r) => r.textContent)).toEqual(['Качество4K, 2K, 1080p и ниже', 'РекламаОтсутствует', 'Сохранение времениЕсть'])
      click($$('.velui_var')[1])
      expect($('.velui_quad_button')!.textContent).toBe('Продолжить с Kodik')
      expect($$('.velui_var_row.second').map((r) => r.textContent)).toEqual(['Качество720p, 480p, 360p', 'РекламаЕсть', 'Сохранение времениЧастично'])
      expect($('.velui_check')!.textContent).toBe('closeЗапомнить выбор')
      click($('.velui_check'))
      expect($('.velui_check')!.textContent).toBe('checkЗапомнить выбор')
    })

    test.each<[string, number, boolean, string, string | null]>([
      ['Velmora, remembered', 0, true, 'player', 'velmora'],
      ['Kodik, remembered', 1, true, 'player-kodik', 'kodik'],
      ['Kodik once', 1, false, 'player-kodik', null],
      ['Velmora once', 0, false, 'player', null],
    ])('%s', async (_name, index, remember, page, stored) => {
      store.dispatch(setPageProps({ id: 3, watch_save: { animeId: 3, episode: 2, time: 0 } }))
      choose(index, remember)
      click($('.velui_quad_button'))
      expect(store.getState().common.common.currentPageLoading).toEqual({ page })
      expect(store.getState().common.common.pageProps).toEqual({ id: 3, watch_save: { animeId: 3, episode: 2, time: 0 } })
      expect(localStorage.getItem('saved_player')).toBe(stored)
      if (stored) await waitFor(() => expect(JSON.parse(shell.cache.get('local-storage.json') ?? '{}')).toMatchObject({ saved_player: stored }))
    })
  })

  describe('outside player page', () => {
    const mount = (animeId: number) => {
      store.dispatch(setCurrentAnime({ id: animeId, titles: { russian: 'Т' } }))
      view = render(store, <KodikPlayerPage />)
    }
    const post = (source: MessageEventSource | null, data: unknown) =>
      act(() => {
        window.dispatchEvent(new MessageEvent('message', { data, source }))
      })
    const saves = () => standin.log.filter((e) => e.method === 'POST' && e.path.endsWith('episodes/saves/save')).map((e) => JSON.parse(e.body))

    test('frames the https address below the title bar, or over the whole window in fullscreen', async () => {
      mount(8)
      await waitFor(() => expect($('iframe')).not.toBeNull())
      const frame = $('iframe') as HTMLIFrameElement
      expect(frame.className).toBe('iframe_player')
      expect(frame.src).toBe(`${standin.hosts.media.origin}/outside-player/8`)
      expect(frame.allowFullscreen).toBe(true)
      expect([frame.style.top, frame.style.height]).toEqual(['28px', 'calc(100vh - 28px)'])
      act(() => {
        store.dispatch(setFullscreen(true))
      })
      expect([frame.style.top, frame.style.height]).toEqual(['0px', '100%'])
      expect($('.iframe_player_overlay .iframe_player_overlay_fullscreen')).not.toBeNull()
    })

    test('the square toggles the window\'s full screen as the own player does, and the frame follows', async () => {
      shell.answers['plugin:window|unmaximize'] = () => null
      shell.answers['plugin:window|set_fullscreen'] = () => null
      mount(8)
      await waitFor(() => expect($('iframe')).not.toBeNull())
      const frame = $('iframe') as HTMLIFrameElement
      const windowCalls = () => shell.calls.filter((c) => c.command.startsWith('plugin:window|')).map((c) => [c.command, c.args])
      click($('.iframe_player_overlay_fullscreen'))
      await waitFor(() => expect(store.getState().common.common.fullscreen).toBe(true))
      expect(windowCalls()).toEqual([
        ['plugin:window|unmaximize', { label: 'main' }],
        ['plugin:window|set_fullscreen', { label: 'main', value: true }],
      ])
      expect([frame.style.top, frame.style.height]).toEqual(['0px', '100%'])
      click($('.iframe_player_overlay_fullscreen'))
      await waitFor(() => expect(store.getState().common.common.fullscreen).toBe(false))
      expect(windowCalls().slice(2)).toEqual([['plugin:window|set_fullscreen', { label: 'main', value: false }]])
      expect([frame.style.top, frame.style.height]).toEqual(['28px', 'calc(100vh - 28px)'])
    })

    test.each([
      ['a javascript: address', 11],
      ['an http: address', 12],
    ])('%s loads no frame and says so', async (_name, id) => {
      const errors = vi.spyOn(console, 'error').mockImplementation(() => {})
      mount(id)
      await waitFor(() => expect($('.loader_text')?.textContent).toBe('Для этого аниме нет доступного плеера'))
      expect($('iframe')).toBeNull()
      expect(shell.cache.has('pwned.json')).toBe(false)
      expect($('.iframe_player_overlay_fullscreen')).not.toBeNull()
      expect(errors.mock.calls).toEqual([['Адрес плеера отклонён: нужен https']])
    })

    test('a failed address request shows nothing', async () => {
      const errors = vi.spyOn(console, 'error').mockImplementation(() => {})
      for (const host of ['api1', 'api2', 'api3', 'api4'] as const) await standin.setHost(host, { status: 404 })
      mount(8)
      await waitFor(() => expect(standin.log.some((e) => e.path.endsWith('videos/kodiklink/8'))).toBe(true))
      await pause(100)
      expect($('iframe')).toBeNull()
      expect($('.loader_text')).toBeNull()
      expect(errors.mock.calls).toEqual([['Ошибка загрузки плеера:', 'HTTP 404']])
    })

    test('only the frame\'s own messages count, and progress goes out every 14.1 s while the position is above 0', async () => {
      vi.useFakeTimers({ toFake: ['setInterval', 'clearInterval'] })
      mount(8)
      await waitFor(() => expect($('iframe')).not.toBeNull())
      const frame = ($('iframe') as HTMLIFrameElement).contentWindow!
      // Nothing reported yet: nothing is saved.
      await act(async () => vi.advanceTimersByTime(PROGRESS_INTERVAL_MS))
      expect(saves()).toEqual([])
      post(frame, { key: 'kodik_player_time_update', value: 30.4 })
      post(frame, { key: 'kodik_player_duration_update', value: 1420 })
      // The top window and another frame are not the player.
      const other = document.createElement('iframe')
      document.body.append(other)
      post(window, { key: 'kodik_player_time_update', value: 999 })
      post(other.contentWindow, { key: 'kodik_player_current_episode', value: { episode: 9, translation: { title: 'Чужой' } } })
      post(null, { key: 'kodik_player_time_update', value: 777 })
      await act(async () => vi.advanceTimersByTime(PROGRESS_INTERVAL_MS - 1))
      expect(saves()).toEqual([])
      await act(async () => vi.advanceTimersByTime(1))
      await waitFor(() => expect(saves()).toEqual([{ anime_id: 8, number: 1, translation: 'Русский', time: 30, duration: 1420 }]))
      post(frame, { key: 'kodik_player_current_episode', value: { episode: 2, translation: { title: 'AniLibria' } } })
      post(frame, { key: 'kodik_player_time_update', value: 44.6 })
      await act(async () => vi.advanceTimersByTime(PROGRESS_INTERVAL_MS))
      await waitFor(() => expect(saves()).toHaveLength(2))
      expect(saves()[1]).toEqual({ anime_id: 8, number: 2, translation: 'AniLibria', time: 45, duration: 1420 })
      other.remove()
      // Gone with the page: no timer, no listener.
      view!.unmount()
      view = undefined
      await act(async () => vi.advanceTimersByTime(3 * PROGRESS_INTERVAL_MS))
      expect(saves()).toHaveLength(2)
    })
  })
})
