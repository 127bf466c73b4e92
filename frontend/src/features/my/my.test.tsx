import { act } from 'react'
import { afterEach, beforeEach, describe, expect, test, vi } from 'vitest'
import type { Standin } from '../../../../tests/standin/server.mjs'
import { issueTokens } from '../../../../tests/standin/routes/auth.mjs'
import { createFolders } from '../../../../tests/standin/routes/folders.mjs'
import { setAuthValue } from '../../api/tokens'
import { makeStore, type AppStore } from '../../app/store'
import type { Anime, EpisodeSave, Folder } from '../../shared/types'
import { settle, type FakeShell } from '../../testing/fakeShell'
import { useFakeShell, useStandin } from '../../testing/hooks'
import { click, render, type, waitFor, type Rendered } from '../../testing/render'
import { setPageProps } from '../common/commonSlice'
import {
  HISTORY_FILE,
  loadMyFolders,
  loadRecentlyWatched,
  loadWatchHistory,
  MY_FOLDERS_FILE,
  RECENTLY_FILE,
  saveMyFolders,
  saveRecentlyWatched,
  saveWatchHistory,
} from './caches'
import { shadeWidth } from './HistoryTab'
import { MyPage } from './MyPage'
import { animeIdsPath, historyTitleIds } from './requests'
import { editTabFor, tabContent, tabRow } from './tabs'

let shell: FakeShell
let store: AppStore
let view: Rendered | undefined

useFakeShell({ clearLocalStorage: true, clearCookies: true }, (fresh) => (shell = fresh))
beforeEach(() => {
  store = makeStore()
  vi.spyOn(window, 'alert').mockImplementation(() => {})
})
afterEach(() => {
  view?.unmount()
  view = undefined
})

const folder = (title: string, createdDate = '2026-12-01T00:00:00Z'): Folder => ({ title, createdDate })
const anime = (id: number): Anime => ({ id, titles: { russian: `T${id}` } })
const save = (anime_id: number, number: number, time = 10, duration = 20): EpisodeSave => ({
  ID: anime_id * 100 + number,
  anime_id,
  episode: { anime_id, number },
  translation: 'Субтитры',
  time,
  duration,
})

describe('tab keys', () => {
  test('the row: fixed tabs, separator, folders in list order, "+"', () => {
    expect(tabRow([folder('Буду смотреть'), folder('a/b?')])).toEqual([
      { key: 'recently', label: 'Недавно смотрели' },
      { key: 'history', label: 'История' },
      { key: 'downloads', label: 'Скачаное' },
      'separator',
      { key: 'folder_Буду смотреть', label: 'Буду смотреть' },
      { key: 'folder_a/b?', label: 'a/b?' },
      { key: 'new_folder', label: '+' },
    ])
  })

  test.each<[string, string | undefined]>([
    ['folder_Любимое', 'edit_folder_Любимое'],
    ['folder_', 'edit_folder_'],
    ['recently', undefined],
    ['history', undefined],
    ['downloads', undefined],
    ['new_folder', undefined],
  ])('a right click on %j opens %j', (key, edit) => {
    expect(editTabFor(key)).toBe(edit)
  })

  test.each<[string, ReturnType<typeof tabContent>]>([
    ['recently', { kind: 'recently' }],
    ['history', { kind: 'history' }],
    ['downloads', { kind: 'downloads' }],
    ['new_folder', { kind: 'new_folder' }],
    ['folder_Любимое', { kind: 'folder', title: 'Любимое' }],
    ['folder_folder_x', { kind: 'folder', title: 'folder_x' }],
    ['folder_', { kind: 'folder', title: '' }],
    ['edit_folder_Любимое', { kind: 'edit_folder', title: 'Любимое' }],
    ['edit_folder_folder_x', { kind: 'edit_folder', title: 'folder_x' }],
    ['edit_recently', { kind: 'none' }],
    ['something', { kind: 'none' }],
  ])('%j shows %o', (key, content) => {
    expect(tabContent(key)).toEqual(content)
  })
})

describe('cache files', () => {
  const writes = () => shell.calls.filter((c) => c.command === 'write_json').map((c) => (c.args as { filename: string }).filename)
  test.each<[string, () => Promise<void>, string[]]>([
    ['an empty folder list', () => saveMyFolders([]), []],
    ['a folder list', () => saveMyFolders([folder('a')]), [MY_FOLDERS_FILE]],
    ['no titles watched lately', () => saveRecentlyWatched([]), []],
    ['titles watched lately', () => saveRecentlyWatched([anime(1)]), [RECENTLY_FILE]],
    ['history without titles', () => saveWatchHistory([save(1, 1)], []), []],
    ['titles without history', () => saveWatchHistory([], [anime(1)]), []],
    ['history and titles', () => saveWatchHistory([save(1, 1)], [anime(1)]), [HISTORY_FILE]],
  ])('%s writes %j', async (_name, write, files) => {
    await write()
    expect(writes()).toEqual(files)
  })

  const brokenLine = ['Ошибка загрузки:', expect.stringContaining('JSON')]
  test.each<[string, string | undefined, unknown[][]]>([
    ['missing', undefined, []],
    ['broken', '[{"title":', [brokenLine, brokenLine]],
    ['not a list', '{"title":"a"}', []],
  ])('a %s list file reads as empty', async (_name, text, logged) => {
    const errors = vi.spyOn(console, 'error').mockImplementation(() => {})
    if (text !== undefined) {
      shell.cache.set(MY_FOLDERS_FILE, text)
      shell.cache.set(RECENTLY_FILE, text)
    }
    expect(await loadMyFolders()).toEqual([])
    expect(await loadRecentlyWatched()).toEqual([])
    expect(errors.mock.calls).toEqual(logged)
  })

  test('entries that are no records of their kind are left out of every file', async () => {
    const stray = [null, 5, 'x', []]
    shell.cache.set(MY_FOLDERS_FILE, JSON.stringify([...stray, folder('a'), { title: 1 }]))
    shell.cache.set(RECENTLY_FILE, JSON.stringify([...stray, anime(1), { id: 'y' }]))
    shell.cache.set(HISTORY_FILE, JSON.stringify({ history: [...stray, save(1, 2), { episode: null }], animes: [...stray, anime(1)] }))
    expect(await loadMyFolders()).toEqual([folder('a')])
    expect(await loadRecentlyWatched()).toEqual([anime(1)])
    expect(await loadWatchHistory()).toEqual({ history: [save(1, 2)], animes: [anime(1)] })
  })

  test.each<[string, string | undefined, unknown[][]]>([
    ['missing', undefined, []],
    ['broken', '{"history":[', [['Ошибка загрузки:', expect.stringContaining('JSON')]]],
    ['without titles', '{"history":[]}', []],
    ['a list', '[]', []],
  ])('a %s history file reads as no record', async (_name, text, logged) => {
    const errors = vi.spyOn(console, 'error').mockImplementation(() => {})
    if (text !== undefined) shell.cache.set(HISTORY_FILE, text)
    expect(await loadWatchHistory()).toBeUndefined()
    expect(errors.mock.calls).toEqual(logged)
  })

  test('written files read back', async () => {
    await saveWatchHistory([save(1, 2)], [anime(1)])
    expect(await loadWatchHistory()).toEqual({ history: [save(1, 2)], animes: [anime(1)] })
    expect(JSON.parse(shell.cache.get(HISTORY_FILE)!)).toEqual({ history: [save(1, 2)], animes: [anime(1)] })
  })
})

describe('history helpers', () => {
  test.each<[number, number | undefined, string | undefined]>([
    [600, 1200, '50%'],
    [0, 1200, '0%'],
    [1200, 1200, '100%'],
    [75, 0, undefined],
    [75, undefined, undefined],
  ])('time %i of %s -> %s', (time, duration, width) => {
    expect(shadeWidth(time, duration)).toBe(width)
  })

  test('title ids go once each, in entry order; the query keeps its commas literal', () => {
    expect(historyTitleIds([save(3, 1), save(1, 1), save(3, 2), save(8, 1), save(1, 5)])).toEqual([3, 1, 8])
    expect(animeIdsPath([3, 1, 8])).toBe('anime/ids?ids=3,1,8')
    expect(animeIdsPath(['a&b', 2])).toBe('anime/ids?ids=a%26b,2')
    expect(animeIdsPath([])).toBe('anime/ids?ids=')
  })
})

describe('page "my" against the stand-in', () => {
  let standin: Standin
  useStandin({ routeApiClient: true }, (started) => (standin = started))
  beforeEach(() => {
    const { accessToken } = issueTokens(standin.state.accounts)
    setAuthValue('access', accessToken, 100)
    setAuthValue('refreshTime', '1', 100)
  })

  const q = (selector: string) => view!.container.querySelector<HTMLElement>(selector)
  const all = (selector: string) => [...view!.container.querySelectorAll<HTMLElement>(selector)]
  const tabs = () => all('.page_tab').map((t) => t.textContent)
  const tabNamed = (label: string) => all('.page_tab').find((t) => t.textContent === label)!
  const cards = () => all('.index-block-content-element-info-title').map((e) => e.textContent)
  const heading = () => q('.index-page-block-title')?.firstChild?.textContent
  const idle = () => waitFor(() => expect(q('.search_loader')).toBeNull(), { timeout: 5000 })
  const paths = (start: string) =>
    standin.log.filter((e) => e.method !== 'OPTIONS').map((e) => `${e.method} ${e.url.replace(/^\/res\.(mirror|main)\//, '').replace(/^\//, '')}`).filter((p) => p.includes(start))
  const rightClick = (element: Element) => {
    const event = new MouseEvent('contextmenu', { bubbles: true, cancelable: true })
    act(() => void element.dispatchEvent(event))
    return event.defaultPrevented
  }
  const open = () => {
    view = render(store, <MyPage />)
  }
  const FOLDER_TABS = ['Буду смотреть', 'Просмотрено', 'Заброшено', 'Отслеживаемое', 'С друзьями / ?', 'Любимое']

  test('folders come from the cache first, then sorted from the server; an empty answer keeps the file', async () => {
    shell.cache.set(MY_FOLDERS_FILE, JSON.stringify([folder('Из кэша')]))
    const held = standin.override('GET', 'folders/my', { hold: true })
    open()
    await waitFor(() => expect(tabs()).toEqual(['Недавно смотрели', 'История', 'Скачаное', 'Из кэша', '+']))
    expect(q('.tab_sep')).not.toBeNull()
    held.release()
    await waitFor(() => expect(tabs().slice(3, -1)).toEqual(FOLDER_TABS))
    await settle()
    expect(JSON.parse(shell.cache.get(MY_FOLDERS_FILE)!).map((f: Folder) => f.title)).toEqual(FOLDER_TABS)
    held.remove()

    view!.unmount()
    standin.override('GET', 'folders/my', { json: [] })
    open()
    await waitFor(() => expect(paths('folders/my')).toHaveLength(2))
    // The empty answer is the list shown; only the file keeps the last non-empty one.
    await waitFor(() => expect(tabs().slice(3, -1)).toEqual([]))
    await settle()
    expect(JSON.parse(shell.cache.get(MY_FOLDERS_FILE)!).map((f: Folder) => f.title)).toEqual(FOLDER_TABS)
    await idle()
  })

  test('recently: the cached list, then the first 15 of 40 ids in one request', async () => {
    shell.cache.set(RECENTLY_FILE, JSON.stringify([anime(1)]))
    standin.state.recently = Array.from({ length: 40 }, (_, i) => 12 - (i % 12))
    const held = standin.override('GET', 'anime/ids', { hold: true })
    open()
    expect(all('.page_tab.active').map((t) => t.textContent)).toEqual(['Недавно смотрели'])
    await waitFor(() => expect(cards()).toEqual(['T1']))
    expect(heading()).toBe('Недавно смотрели')
    expect(q('.search_loader')).not.toBeNull()
    held.release()
    await idle()
    expect(paths('anime/ids')).toEqual(['GET anime/ids?ids=12,11,10,9,8,7,6,5,4,3,2,1,12,11,10'])
    expect(cards()).toHaveLength(15)
    expect(JSON.parse(shell.cache.get(RECENTLY_FILE)!)).toHaveLength(15)
  })

  test('recently with a failing server and no cache: no titles, no spinner', async () => {
    const errors = vi.spyOn(console, 'error').mockImplementation(() => {})
    standin.override('GET', 'episodes/saves/recently', { status: 400 })
    open()
    await idle()
    expect(cards()).toEqual([])
    expect(errors.mock.calls).toEqual([['Ошибка загрузки недавних:', 'HTTP 400']])
  })

  test('history: shades, times, ids once each, and a click that continues watching', async () => {
    localStorage.setItem('saved_player', 'velmora')
    open()
    await idle()
    standin.clearLog()
    click(tabNamed('История'))
    await idle()
    expect(heading()).toBe('История просмотра')
    expect(paths('anime/ids')).toEqual(['GET anime/ids?ids=3,1,8'])
    const entries = all('.history_el')
    expect(entries.map((e) => [
      e.querySelector('.history_el_anime_title')!.textContent,
      e.querySelector('.history_el_anime_desc')!.textContent,
      e.querySelector<HTMLElement>('.history_el_b')?.style.width,
      [...e.querySelectorAll('.history_times_time')].map((t) => t.textContent).join('/'),
    ])).toEqual([
      ['Магическая битва', '5 эпизод, AniLibria', '50%', '10:00/20:00'],
      ['Стальной алхимик: Братство', '12 эпизод, Субтитры', '95.83333333333334%', '23:00/24:00'],
      ['Магическая битва', '4 эпизод, AniLibria', '100%', '20:00/20:00'],
      ['Ван-Пис', '1001 эпизод, Субтитры', undefined, '01:15/00:00'],
    ])
    expect(entries[0].querySelector<HTMLElement>('.history_el_poster')!.style.backgroundImage).toContain('/posters/3.png')
    await settle()
    expect(JSON.parse(shell.cache.get(HISTORY_FILE)!).history).toHaveLength(4)

    click(entries[1])
    expect(store.getState().common.common).toMatchObject({
      currentAnime: { id: 1 },
      pageProps: { id: 1, watch_save: { animeId: 1, episode: 12, time: 1380 } },
      currentPageLoading: { page: 'player' },
    })
  })

  test('history from the cache stays with the spinner when the titles request fails', async () => {
    const errors = vi.spyOn(console, 'error').mockImplementation(() => {})
    shell.cache.set(HISTORY_FILE, JSON.stringify({ history: [save(2, 7, 30, 60)], animes: [anime(2)] }))
    standin.override('GET', 'anime/ids', { status: 400 })
    store.dispatch(setPageProps({ tab: 'history' }))
    open()
    await waitFor(() => expect(paths('anime/ids')).toHaveLength(1))
    await settle()
    expect(all('.history_el')).toHaveLength(4)
    expect(q('.search_loader')).not.toBeNull()
    expect(JSON.parse(shell.cache.get(HISTORY_FILE)!).history).toHaveLength(1)
    expect(errors.mock.calls).toEqual([['Ошибка загрузки истории:', 'HTTP 400']])
  })

  test('a folder of 25 titles pages once per click, even a double one; switching folders starts afresh', async () => {
    ;((standin.state.folders ??= createFolders()) as ReturnType<typeof createFolders>).push({ title: 'Большая', createdDate: '2026-12-10T00:00:00Z', items: Array.from({ length: 25 }, (_, i) => (i % 12) + 1) })
    open()
    await waitFor(() => expect(tabs()).toContain('Большая'))
    click(tabNamed('Большая'))
    await idle()
    expect(heading()).toBe('Большая')
    expect(cards()).toHaveLength(20)
    const more = q('.load_more_button')!
    expect(more.textContent).toBe('Загрузить больше')
    click(more)
    click(more)
    await idle()
    expect(cards()).toHaveLength(25)
    expect(q('.load_more_button')).toBeNull()
    expect(paths('items')).toEqual(['GET folders/%D0%91%D0%BE%D0%BB%D1%8C%D1%88%D0%B0%D1%8F/items?page=0', 'GET folders/%D0%91%D0%BE%D0%BB%D1%8C%D1%88%D0%B0%D1%8F/items?page=1'])

    click(tabNamed('С друзьями / ?'))
    await idle()
    expect(heading()).toBe('С друзьями / ?')
    expect(cards()).toEqual(['Магическая битва'])
    expect(paths('items').at(-1)).toBe('GET folders/%D0%A1%20%D0%B4%D1%80%D1%83%D0%B7%D1%8C%D1%8F%D0%BC%D0%B8%20%2F%20%3F/items?page=0')
  })

  test('back to a folder while its first page is on its way: that page shows once', async () => {
    const held = standin.override('GET', 'folders/:title/items', { hold: true })
    open()
    await waitFor(() => expect(tabs()).toContain('Любимое'))
    for (const [label, waiting] of [['Любимое', 1], ['С друзьями / ?', 2], ['Любимое', 3]] as const) {
      click(tabNamed(label))
      await waitFor(() => expect(held.waiting).toBe(waiting))
    }
    held.release()
    await idle()
    expect(heading()).toBe('Любимое')
    expect(cards()).toEqual(['Провожающая в последний путь Фрирен', 'Врата Штейна'])
  })

  test('right clicks: none on fixed tabs or "+", the edit form on a folder tab', async () => {
    open()
    await waitFor(() => expect(tabs()).toContain('Любимое'))
    expect(rightClick(tabNamed('Недавно смотрели'))).toBe(true)
    expect(rightClick(tabNamed('+'))).toBe(true)
    expect(heading()).toBe('Недавно смотрели')
    expect(rightClick(tabNamed('Любимое'))).toBe(true)
    expect(heading()).toBe('Любимое (редактирование)')
    expect(all('.page_tab.active')).toHaveLength(0)
  })

  test.each<[string, string, string, string]>([
    ['rename', 'Применить', 'PUT folders/%D0%9B%D1%8E%D0%B1%D0%B8%D0%BC%D0%BE%D0%B5/%D0%9D%D0%BE%D0%B2%D0%BE%D0%B5%20%2F%20%D0%B8%D0%BC%D1%8F', 'Успех!'],
    ['clear', 'Очистить папку', 'DELETE folders/%D0%9B%D1%8E%D0%B1%D0%B8%D0%BC%D0%BE%D0%B5?truncate=true', 'Успех!'],
    ['delete', 'Удалить папку', 'DELETE folders/%D0%9B%D1%8E%D0%B1%D0%B8%D0%BC%D0%BE%D0%B5?truncate=false', 'Успех!'],
  ])('%s sends one request and shows its message; the row stays', async (_name, button, request, message) => {
    open()
    await waitFor(() => expect(tabs()).toContain('Любимое'))
    rightClick(tabNamed('Любимое'))
    type(q('.folders_edit_el input'), 'Новое / имя')
    standin.clearLog()
    click([...view!.container.querySelectorAll('button')].find((b) => b.textContent === button))
    await waitFor(() => expect(window.alert).toHaveBeenCalledWith(message))
    expect(paths('folders/')).toEqual([request])
    expect(tabs()).toContain('Любимое')
  })

  // The forms take any text; a name the path cannot carry fails like any failed request.
  test.each<[string, string, string]>([
    ['rename', '', 'Применить'],
    ['rename', '.', 'Применить'],
    ['rename', '..', 'Применить'],
    ['create', '', 'Создать'],
    ['create', '.', 'Создать'],
    ['create', '..', 'Создать'],
  ])('%s with the name %j sends nothing and says "Ошибка!"; the text and the page stay', async (form, name, button) => {
    const errors = vi.spyOn(console, 'error').mockImplementation(() => {})
    open()
    await waitFor(() => expect(tabs()).toContain('Любимое'))
    // The first tab's requests end before the log is read; leaving the tab does not stop them.
    await idle()
    if (form === 'rename') rightClick(tabNamed('Любимое'))
    else click(tabNamed('+'))
    const shown = heading()
    type(q('.folders_edit_el input'), name)
    standin.clearLog()
    click([...view!.container.querySelectorAll('button')].find((b) => b.textContent === button))
    await waitFor(() => expect(window.alert).toHaveBeenCalledWith('Ошибка!'))
    expect(window.alert).toHaveBeenCalledTimes(1)
    expect(standin.log).toEqual([])
    expect((q('.folders_edit_el input') as HTMLInputElement).value).toBe(name)
    expect(heading()).toBe(shown)
    expect(store.getState().common.common.currentPageLoading).toEqual({ page: 'index' })
    expect(tabs()).toContain('Любимое')
    expect(errors.mock.calls).toEqual([[form === 'rename' ? 'Ошибка операции с папкой:' : 'Ошибка создания папки:', 'invalid path segment']])
  })

  test('a new folder opens the page afresh; a failed one says "Ошибка!"', async () => {
    const errors = vi.spyOn(console, 'error').mockImplementation(() => {})
    open()
    click(tabNamed('+'))
    expect(heading()).toBe('Новая папка')
    type(q('.folders_edit_el input'), 'Свежая')
    click([...view!.container.querySelectorAll('button')].find((b) => b.textContent === 'Создать'))
    await waitFor(() => expect(store.getState().common.common.currentPageLoading).toEqual({ page: 'my' }))
    expect(paths('folders/%D0%A1%D0%B2')).toEqual(['GET folders/%D0%A1%D0%B2%D0%B5%D0%B6%D0%B0%D1%8F'])
    expect(window.alert).not.toHaveBeenCalled()

    type(q('.folders_edit_el input'), '')
    standin.override('GET', 'folders/:title', { status: 400 })
    click([...view!.container.querySelectorAll('button')].find((b) => b.textContent === 'Создать'))
    await waitFor(() => expect(window.alert).toHaveBeenCalledWith('Ошибка!'))
    expect(errors.mock.calls).toEqual([['Ошибка создания папки:', 'invalid path segment']])
  })

  test('a tab in the page parameters opens first and follows their changes', async () => {
    store.dispatch(setPageProps({ tab: 'history' }))
    open()
    expect(all('.page_tab.active').map((t) => t.textContent)).toEqual(['История'])
    act(() => void store.dispatch(setPageProps({ tab: 'new_folder' })))
    expect(heading()).toBe('Новая папка')
  })
})
