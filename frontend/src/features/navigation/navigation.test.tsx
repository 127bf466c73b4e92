import { act, useEffect } from 'react'
import { createRoot, type Root } from 'react-dom/client'
import { afterEach, beforeEach, describe, expect, test, vi } from 'vitest'
import { App } from '../../app/App'
import { StoreProvider } from '../../app/StoreProvider'
import { makeStore, type AppStore } from '../../app/store'
import type { PageProps } from '../../shared/types'
import { createFakeShell } from '../../testing/fakeShell'
import { setPage, setPage2, setPageProps, setUserInfo } from '../common/commonSlice'
import { goBack, goForward } from './history'
import { PAGES } from './pages'

declare global {
  var IS_REACT_ACT_ENVIRONMENT: boolean
}
globalThis.IS_REACT_ACT_ENVIRONMENT = true

let store: AppStore
let root: Root
let container: HTMLDivElement
const shell = createFakeShell()
// The page listens for links, takes the starting one and sends the presence, as the shell answers them.
shell.answers['plugin:event|listen'] = () => 1
shell.answers['update_rich_presence'] = () => true
shell.answers['plugin:deep-link|take_waiting'] = () => null

const common = () => store.getState().common.common

function go(page: string, props?: PageProps) {
  act(() => {
    if (props) store.dispatch(setPageProps(props))
    store.dispatch(setPage({ page }))
  })
  act(() => vi.advanceTimersByTime(500))
}

function walk(direction: typeof goBack) {
  act(() => direction(store.dispatch, store.getState))
  act(() => vi.advanceTimersByTime(500))
}

beforeEach(() => {
  vi.useFakeTimers({ now: 1_700_000_000_000 })
  shell.install()
  shell.cache.set('local-storage.json', '{}')
  vi.spyOn(console, 'log').mockImplementation(() => {})
  store = makeStore()
  store.dispatch(setUserInfo({ id: 'a-b', username: 'u', level: 1, exp: 0 }))
  container = document.createElement('div')
  document.body.append(container)
  root = createRoot(container)
  act(() =>
    root.render(
      <StoreProvider store={store}>
        <App />
      </StoreProvider>,
    ),
  )
})

afterEach(() => {
  act(() => root.unmount())
  container.remove()
  shell.remove()
  vi.useRealTimers()
  vi.restoreAllMocks()
})

describe('page switch', () => {
  test('shows the loader for 500 ms, then commits and records the page', () => {
    act(() => {
      store.dispatch(setPageProps({ id: 7 }))
      // A name without a page: the page area is empty once the step commits.
      store.dispatch(setPage({ page: 'no-such-page' }))
    })
    expect(container.querySelector('.loader_circle')).not.toBeNull()
    act(() => vi.advanceTimersByTime(499))
    expect(common().currentPage).toBe('loading')
    act(() => vi.advanceTimersByTime(1))
    expect(common().currentPage).toBe('no-such-page')
    expect(common().pagesHistory).toEqual([{ id: Date.now(), page: 'no-such-page', props: { id: 7 } }])
    expect(common().currentHistoryId).toBe(Date.now())
    expect(container.querySelector('.loader')).toBeNull()
  })

  test('a second setPage within the step leaves the first request to be committed', () => {
    act(() => store.dispatch(setPage({ page: 'search' })))
    act(() => vi.advanceTimersByTime(200))
    act(() => store.dispatch(setPage({ page: 'friends' })))
    act(() => vi.advanceTimersByTime(300))
    expect(common().currentPage).toBe('search')
    expect(common().currentPageLoading).toEqual({ page: 'friends' })
    expect(common().pagesHistory.map((e) => e.page)).toEqual(['search'])
    act(() => vi.advanceTimersByTime(1000))
    expect(common().currentPage).toBe('search')
  })
})

describe('a page drawn ahead of the loading step', () => {
  // The search page stands in for one drawn ahead; it counts its mounts and keeps its element.
  let mounts: number
  let drawn: HTMLElement | null
  function Stub() {
    useEffect(() => {
      mounts++
    }, [])
    return (
      <div className="stub-page" ref={(element) => void (element && (drawn = element))}>
        {String(common().pageProps?.id ?? '')}
      </div>
    )
  }
  const entry = { ...PAGES.search }
  beforeEach(() => {
    mounts = 0
    drawn = null
    PAGES.search = { ...entry, component: Stub, drawnAhead: true }
  })
  afterEach(() => {
    PAGES.search = entry
  })
  const shownPage = () => container.querySelector<HTMLElement>('.page > .page-ahead-slot > .page-ahead > .stub-page')

  test('is rendered out of the document once the spinner is drawn, and the step shows that very page', () => {
    act(() => store.dispatch(setPage({ page: 'search' })))
    // The press answers with the spinner alone.
    expect(mounts).toBe(0)
    expect(container.querySelector('.page > .loader')).not.toBeNull()
    act(() => vi.advanceTimersByTime(100))
    expect(mounts).toBe(1)
    expect(drawn).not.toBeNull()
    expect(drawn!.isConnected).toBe(false)
    expect(container.querySelector('.stub-page')).toBeNull()
    expect(container.querySelector('.page > .loader')).not.toBeNull()
    act(() => vi.advanceTimersByTime(400))
    expect(common().currentPage).toBe('search')
    expect(shownPage()).toBe(drawn)
    expect(container.querySelector('.loader')).toBeNull()
    expect(mounts).toBe(1)
  })

  test('a step that ends before the spinner is drawn renders the page then', () => {
    act(() => store.dispatch(setPage({ page: 'search' })))
    act(() => store.dispatch(setPage2({ page: 'search' })))
    expect(shownPage()).not.toBeNull()
    expect(mounts).toBe(1)
  })

  test('opened again from itself it is a page of its own, and leaving it removes it', () => {
    go('search', { id: 1 })
    const first = shownPage()
    go('search', { id: 2 })
    expect(container.querySelectorAll('.stub-page')).toHaveLength(1)
    expect(shownPage()).not.toBe(first)
    expect(shownPage()?.textContent).toBe('2')
    expect(mounts).toBe(2)
    go('friends')
    expect(container.querySelector('.stub-page')).toBeNull()
  })

  test('a press on the page shown reaches its handlers', () => {
    const pressed = vi.fn()
    PAGES.search = { ...entry, component: () => <button className="stub-page" onClick={pressed} />, drawnAhead: true }
    go('search')
    act(() => shownPage()!.click())
    expect(pressed).toHaveBeenCalledTimes(1)
  })
})

describe('a page that fails to render', () => {
  test('shows empty under the working title bar and navigation, logs no record, and the next page shows', () => {
    const secret = { username: 'secret-name' }
    const errors = vi.spyOn(console, 'error').mockImplementation(() => {})
    const Broken = () => {
      throw new TypeError(`cannot read ${JSON.stringify(secret)}`)
    }
    const search = PAGES.search.component
    PAGES.search.component = Broken
    try {
      go('search')
    } finally {
      PAGES.search.component = search
    }
    expect(common().currentPage).toBe('search')
    expect(container.querySelector('.titlebar')).not.toBeNull()
    const logged = errors.mock.calls
    expect(logged).toContainEqual(['Страница не отрисована:', 'search', 'TypeError'])
    expect(logged.filter((call) => call[0] === 'Страница не отрисована:').flat().join(' ')).not.toContain('secret')
    // The navigation still answers: its home button opens the home page.
    const home = [...container.querySelectorAll<HTMLElement>('.navigation-button')].find((b) => b.textContent?.includes('Главная'))!
    act(() => home.click())
    act(() => vi.advanceTimersByTime(500))
    expect(container.querySelector('.index-block')).not.toBeNull()
  })
})

describe('history', () => {
  test('the 16th entry drops the oldest; back and forward walk with the recorded props', () => {
    for (let i = 1; i <= 16; i++) go(`p${i}`, { id: i })
    const history = common().pagesHistory
    expect(history).toHaveLength(15)
    expect(history[0]).toMatchObject({ page: 'p2', props: { id: 2 } })
    expect(common().currentHistoryId).toBe(history[14].id)

    store.dispatch(setPageProps({ id: 99 }))
    walk(goBack)
    expect(common()).toMatchObject({ currentPage: 'p15', pageProps: { id: 15 }, currentHistoryId: history[13].id })
    walk(goForward)
    expect(common()).toMatchObject({ currentPage: 'p16', pageProps: { id: 16 }, currentHistoryId: history[14].id })
    expect(common().pagesHistory).toEqual(history)

    walk(goForward)
    expect(common()).toMatchObject({ currentPage: 'p16', currentHistoryId: history[14].id })
    expect(common().pagesHistory).toEqual(history)
  })

  test('back at the first entry goes home and appends an index entry', () => {
    go('my', { tab: 'downloads' })
    go('search')
    walk(goBack)
    expect(common().currentPage).toBe('my')
    walk(goBack)
    expect(common().currentPage).toBe('index')
    expect(common().pageProps).toBeUndefined()
    expect(common().pagesHistory.map((e) => e.page)).toEqual(['my', 'search', 'index'])
    expect(container.querySelector('.index-block')).not.toBeNull()
  })

  test('back before any switch goes home', () => {
    walk(goBack)
    expect(common().pagesHistory.map((e) => e.page)).toEqual(['index'])
  })

  test('a new navigation after walking back is appended, not cut in', () => {
    go('a')
    go('b')
    walk(goBack)
    go('c')
    expect(common().pagesHistory.map((e) => e.page)).toEqual(['a', 'b', 'c'])
    walk(goBack)
    expect(common().currentPage).toBe('b')
  })
})

describe('sign-in gate', () => {
  test('page "snake" shows the game beside the navigation bar', () => {
    go('snake')
    expect(common().currentPage).toBe('snake')
    expect(container.querySelector('.page .snake-game .snake-field')).not.toBeNull()
    expect(container.querySelector('.page .navigation')).not.toBeNull()
  })

  test('the login page replaces the pages and the page comes back after signing in', () => {
    go('my')
    act(() => store.dispatch(setUserInfo(undefined)))
    expect(container.querySelector('.auth_container')).not.toBeNull()
    expect(container.querySelector('.page')).toBeNull()
    act(() => store.dispatch(setUserInfo({ id: 'c-d', username: 'v', level: 1, exp: 0 })))
    expect(container.querySelector('.auth_container')).toBeNull()
    expect(common().currentPage).toBe('my')
  })
})
