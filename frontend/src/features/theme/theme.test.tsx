import { act } from 'react'
import { createRoot, type Root } from 'react-dom/client'
import { afterEach, beforeEach, describe, expect, test, vi } from 'vitest'
import { StoreProvider } from '../../app/StoreProvider'
import { makeStore, type AppStore } from '../../app/store'
import { settle, type FakeShell } from '../../testing/fakeShell'
import { useFakeShell } from '../../testing/hooks'
import { setPage2, setTheme } from '../common/commonSlice'
import { nextTheme, themeClassFor, themeLabel } from './theme'
import { useThemeRule } from './useThemeRule'

declare global {
  var IS_REACT_ACT_ENVIRONMENT: boolean
}
globalThis.IS_REACT_ACT_ENVIRONMENT = true

const THEMED = ['loading', 'index', 'settings', 'my', 'search', 'profile', 'friends']
const ALWAYS_DARK = ['anime', 'choose-player', 'player', 'player-kodik', 'watch-together', 'watch-together-enter', 'snake']

describe('themeClassFor', () => {
  const cases: [string, string, string][] = []
  for (const theme of ['dark', 'light', 'transparent']) {
    for (const page of THEMED) cases.push([theme, page, 'theme-' + theme])
    for (const page of ALWAYS_DARK) cases.push([theme, page, theme === 'transparent' ? 'theme-transparent' : 'theme-dark'])
  }
  test.each(cases)('%s on %s -> %s', (theme, page, expected) => {
    expect(themeClassFor(theme, page)).toBe(expected)
  })
})

describe('theme switch of the home page', () => {
  test.each([
    ['dark', 'transparent', 'Темная'],
    ['transparent', 'light', 'Прозрачная'],
    ['light', 'dark', 'Светлая'],
    ['', 'dark', ''],
    ['sepia', 'dark', ''],
  ])('%s goes to %s and reads "%s"', (theme, next, label) => {
    expect(nextTheme(theme)).toBe(next)
    expect(themeLabel(theme)).toBe(label)
  })
})

describe('the theme rule', () => {
  let shell: FakeShell
  useFakeShell({}, (fresh) => (shell = fresh))
  let store: AppStore
  let root: Root
  let container: HTMLDivElement
  // What the window was told, in order.
  let told: boolean[]
  function Probe() {
    useThemeRule()
    return null
  }
  function mount() {
    act(() =>
      root.render(
        <StoreProvider store={store}>
          <Probe />
        </StoreProvider>,
      ),
    )
  }

  beforeEach(() => {
    localStorage.clear()
    document.documentElement.className = 'stale other'
    told = []
    shell.answers['plugin:window|set_see_through'] = ({ label, value }) => {
      expect(label).toBe('main')
      told.push(value)
      return null
    }
    store = makeStore()
    container = document.createElement('div')
    document.body.append(container)
    root = createRoot(container)
  })
  afterEach(() => {
    act(() => root.unmount())
    container.remove()
  })

  test.each([
    [null, 'dark'],
    ['', 'dark'],
    ['light', 'light'],
  ])('a stored theme %s starts as %s and replaces the whole class', (stored, theme) => {
    if (stored !== null) localStorage.setItem('theme', stored)
    mount()
    expect(store.getState().common.common.theme).toBe(theme)
    expect(document.documentElement.className).toBe('theme-' + theme)
    expect(localStorage.getItem('theme')).toBe(theme)
  })

  test('follows page and theme changes and stores the theme', () => {
    localStorage.setItem('theme', 'light')
    mount()
    act(() => store.dispatch(setPage2({ page: 'anime' })))
    expect(document.documentElement.className).toBe('theme-dark')
    act(() => store.dispatch(setPage2({ page: 'settings' })))
    expect(document.documentElement.className).toBe('theme-light')
    act(() => store.dispatch(setTheme('transparent')))
    act(() => store.dispatch(setPage2({ page: 'player' })))
    expect(document.documentElement.className).toBe('theme-transparent')
    expect(localStorage.getItem('theme')).toBe('transparent')
  })

  test('tells the window each time the page starts or stops letting the desktop through', async () => {
    localStorage.setItem('theme', 'dark')
    mount()
    // Every step: the dispatch, then the root's class and what the window has heard.
    const steps: [() => unknown, string, boolean[]][] = [
      [() => {}, 'theme-dark', []],
      [() => store.dispatch(setTheme('transparent')), 'theme-transparent', [true]],
      // A page of its own still lets the desktop through: nothing new to tell.
      [() => store.dispatch(setPage2({ page: 'player' })), 'theme-transparent', [true]],
      [() => store.dispatch(setTheme('light')), 'theme-dark', [true, false]],
      [() => store.dispatch(setPage2({ page: 'settings' })), 'theme-light', [true, false]],
      [() => store.dispatch(setTheme('transparent')), 'theme-transparent', [true, false, true]],
      [() => store.dispatch(setTheme('dark')), 'theme-dark', [true, false, true, false]],
    ]
    for (const [dispatch, rootClass, heard] of steps) {
      act(() => void dispatch())
      await settle()
      expect(document.documentElement.className).toBe(rootClass)
      expect(told).toEqual(heard)
    }
  })

  test('a window that refuses keeps the theme on the page', async () => {
    const errors = vi.spyOn(console, 'error').mockImplementation(() => {})
    shell.answers['plugin:window|set_see_through'] = () => {
      throw 'window not found'
    }
    localStorage.setItem('theme', 'transparent')
    mount()
    await settle()
    expect(document.documentElement.className).toBe('theme-transparent')
    expect(shell.calls.filter((c) => c.command === 'plugin:window|set_see_through').map((c) => c.args)).toEqual([{ label: 'main', value: true }])
    expect(errors.mock.calls).toEqual([['Окно не сменило прозрачность:', 'window not found']])
  })
})
