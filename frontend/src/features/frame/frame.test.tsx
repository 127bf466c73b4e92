import { act } from 'react'
import { afterEach, beforeEach, describe, expect, test, vi } from 'vitest'
import { makeStore, type AppStore } from '../../app/store'
import type { DownloadTask } from '../../shared/types'
import { createFakeShell } from '../../testing/fakeShell'
import { click, render, type Rendered } from '../../testing/render'
import { setTitleBarHidden } from '../common/commonSlice'
import { addDownloadTask, updateTaskStat } from '../videos/videosSlice'
import { downloadingText } from './downloadingText'
import { isInspectShortcut } from './InspectBlocker'
import { TitleBar } from './TitleBar'

const shell = createFakeShell()
let store: AppStore
let view: Rendered

const task = (title: string): DownloadTask => ({
  title, src: 's', anime_id: 1, episode: 1, translation: 't', quality: 720, fragsDone: 0, fragsAll: 0,
})
const q = (selector: string) => view.container.querySelector(selector)
const button = (icon: string) =>
  [...view.container.querySelectorAll('.titlebar-button')].find((b) => b.textContent === icon)

beforeEach(() => {
  shell.install()
  shell.calls.length = 0
  for (const op of ['minimize', 'toggle_maximize', 'close']) shell.answers[`plugin:window|${op}`] = () => null
  shell.answers['plugin:event|listen'] = () => 1
  shell.answers['plugin:event|unlisten'] = () => null
  vi.spyOn(console, 'log').mockImplementation(() => {})
  store = makeStore()
  view = render(store, <TitleBar />)
})
afterEach(() => {
  view.unmount()
  shell.remove()
  vi.restoreAllMocks()
})

describe('downloadingText', () => {
  test.each([
    [1, 'серии'],
    [21, 'серии'],
    [101, 'серии'],
    [2, 'серий'],
    [5, 'серий'],
    [11, 'серий'],
    [14, 'серий'],
    [111, 'серий'],
  ])('%i -> %s', (count, word) => {
    expect(downloadingText(count)).toBe(`Скачивание ${count} ${word}...`)
  })
})

describe('TitleBar', () => {
  test('the drag marker is on the container and the bar only, never on a button or group', () => {
    const marked = [...view.container.querySelectorAll('[data-shell-drag-region]')].map((e) => e.className)
    expect(marked).toEqual(['titlebar-container', 'titlebar'])
    act(() => store.dispatch(setTitleBarHidden(true)))
    expect(q('.titlebar-container')!.className).toBe('titlebar-container hiding')
  })

  test('window buttons reach the window service of "main"', async () => {
    click(button('minimize'))
    click(button('stop'))
    click(button('close'))
    // Close waits for the cache's held-back writes (none here).
    await act(async () => {})
    // The update button's check on mount comes first.
    expect(shell.calls.filter((c) => !c.command.startsWith('plugin:event|')).map((c) => [c.command, c.args])).toEqual([
      ['plugin:updater|check', {}],
      ['plugin:window|minimize', { label: 'main' }],
      ['plugin:window|toggle_maximize', { label: 'main' }],
      ['plugin:window|close', { label: 'main' }],
    ])
  })

  // Alt+F4 or the window manager's close button: the shell asks the page, which
  // saves what waits for a quiet moment and closes the window as its own button does.
  test("the shell's close request closes the window after the held-back writes", async () => {
    await act(async () => {})
    const listened = shell.calls.find((c) => c.command === 'plugin:event|listen')!
    expect(listened.args).toMatchObject({ event: 'shell://close-requested' })
    const channel = (listened.args as { handler: { id: number } }).handler.id
    act(() => shell.deliver(channel, { event: 'shell://close-requested', id: 1, payload: null }))
    await act(async () => {})
    expect(shell.calls.filter((c) => c.command === 'plugin:window|close')).toHaveLength(1)
  })

  test('home sets page index and clears the page parameters', () => {
    click(button('home'))
    expect(store.getState().common.common).toMatchObject({ currentPage: 'loading', currentPageLoading: { page: 'index' }, pageProps: undefined })
  })

  test('the downloads chip counts unfinished tasks and opens the downloads tab', () => {
    expect(view.container.querySelector('.loader_horiz')).toBeNull()
    act(() => {
      store.dispatch(addDownloadTask(task('a')))
      store.dispatch(addDownloadTask(task('b')))
      store.dispatch(addDownloadTask(task('c')))
    })
    expect(q('.titlebar-text')!.textContent).toBe('Скачивание 3 серий...')
    act(() => store.dispatch(updateTaskStat({ title: 'b', done: 4, all: 4 })))
    act(() => store.dispatch(updateTaskStat({ title: 'c', done: 2, all: 2 })))
    expect(q('.titlebar-text')!.textContent).toBe('Скачивание 1 серии...')
    click(q('.loader_horiz')!.parentElement)
    expect(store.getState().common.common).toMatchObject({ currentPageLoading: { page: 'my' }, pageProps: { tab: 'downloads' } })
    act(() => store.dispatch(updateTaskStat({ title: 'a', done: 1, all: 1 })))
    expect(q('.loader_horiz')).toBeNull()
  })
})

describe('inspect shortcuts', () => {
  const key = (k: string, mods: Partial<Record<'ctrlKey' | 'shiftKey' | 'metaKey', boolean>> = {}) => ({
    key: k, ctrlKey: false, shiftKey: false, metaKey: false, ...mods,
  })
  test.each([
    [key('F12'), true],
    [key('I', { ctrlKey: true, shiftKey: true }), true],
    [key('J', { ctrlKey: true, shiftKey: true }), true],
    [key('C', { ctrlKey: true, shiftKey: true }), true],
    [key('u', { ctrlKey: true }), true],
    [key('c', { ctrlKey: true }), false],
    [key('i', { shiftKey: true }), false],
    [key('a'), false],
  ])('%o blocked: %s', (event, blocked) => {
    expect(isInspectShortcut(event)).toBe(blocked)
  })
})
