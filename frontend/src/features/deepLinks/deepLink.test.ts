import { afterEach, beforeEach, describe, expect, test, vi } from 'vitest'
import { makeStore, type AppStore } from '../../app/store'
import { getAccessToken, getRefreshTime, getRefreshToken } from '../../api/tokens'
import { clearCookies, createFakeShell, drainFileWork } from '../../testing/fakeShell'
import { beginBrowserSignIn, browserSignInPending, endBrowserSignIn } from './browserSignIn'
import { handleDeepLink, parseDeepLink, withoutQuery } from './deepLink'

const shell = createFakeShell()
let store: AppStore
let getUserInfo: ReturnType<typeof vi.fn<() => Promise<boolean>>>

const handle = (payload: unknown) => handleDeepLink(payload, { dispatch: store.dispatch, getUserInfo })
const common = () => store.getState().common.common
const tokens = () => [getAccessToken(), getRefreshToken()]
// A test that expects the handling to log takes the lines itself.
const catchLogs = () => {
  const errors = vi.spyOn(console, 'error').mockImplementation(() => {})
  const warnings = vi.spyOn(console, 'warn').mockImplementation(() => {})
  const text = () => [...errors.mock.calls, ...warnings.mock.calls, ...vi.mocked(console.log).mock.calls].flat().map(String).join('\n')
  return { errors, warnings, text }
}

beforeEach(() => {
  vi.useFakeTimers({ now: 1_700_000_000_000 })
  localStorage.clear()
  clearCookies()
  shell.cache.clear()
  shell.install()
  endBrowserSignIn()
  store = makeStore()
  getUserInfo = vi.fn<() => Promise<boolean>>(async () => true)
  vi.spyOn(console, 'log').mockImplementation(() => {})
})
afterEach(async () => {
  await drainFileWork()
  shell.remove()
  clearCookies()
  vi.useRealTimers()
  vi.restoreAllMocks()
})

describe('parseDeepLink', () => {
  test.each<[string, unknown, ReturnType<typeof parseDeepLink>]>([
    ['a list holding one link', ['velm://auth?access=A&refresh=R'], { kind: 'auth', access: 'A', refresh: 'R' }],
    ['a bare text', 'velm://auth?access=A&refresh=R', { kind: 'auth', access: 'A', refresh: 'R' }],
    ['an auth link without refresh', ['velm://auth?access=A'], { kind: 'auth', access: 'A', refresh: '' }],
    ['a profile link whose name holds "auth"', ['velm://profile?username=author'], { kind: 'auth', access: '', refresh: '' }],
    ['a link naming profile and anime', ['velm://profile/anime?username=kenji&id=4'], { kind: 'profile', username: 'kenji' }],
    ['a profile link without a name', ['velm://profile'], { kind: 'profile', username: '' }],
    ['an anime link', ['velm://anime?id=42'], { kind: 'anime', id: 42 }],
    ['an anime link without id', ['velm://anime'], { kind: 'anime', id: 0 }],
    ['an anime link with an id that is no number', ['velm://anime?id=x'], { kind: 'anime', id: 0 }],
    ['a link of no rule', ['velm://settings'], { kind: 'none' }],
    ['an empty list', [], { kind: 'invalid' }],
    ['a text that is no address', ['not a link auth'], { kind: 'invalid' }],
  ])('%s', (_name, payload, action) => {
    expect(parseDeepLink(payload)).toEqual(action)
  })

  test('withoutQuery cuts at the first "?"', () => {
    expect(withoutQuery('velm://auth?access=A?b')).toBe('velm://auth')
    expect(withoutQuery('velm://anime')).toBe('velm://anime')
  })
})

describe('handleDeepLink', () => {
  test('a token link after a browser sign-in began stores the tokens once and loads the user', async () => {
    const logs = catchLogs()
    beginBrowserSignIn()
    handle(['velm://auth?access=AAA&refresh=RRR'])
    expect(tokens()).toEqual(['AAA', 'RRR'])
    expect(getRefreshTime()).toBe(String(Date.now()))
    expect(getUserInfo).toHaveBeenCalledTimes(1)
    expect(browserSignInPending()).toBe(false)
    // The same link again is no longer expected.
    handle(['velm://auth?access=BBB&refresh=SSS'])
    expect(tokens()).toEqual(['AAA', 'RRR'])
    expect(getUserInfo).toHaveBeenCalledTimes(1)
    expect(logs.warnings.mock.calls).toEqual([['Ссылка входа пропущена: вход через браузер не начат', 'velm://auth']])
    // The tokens' first write finds no mirror of local storage in the fresh
    // cache folder: a file never written is no failure.
    await drainFileWork()
    expect(logs.errors.mock.calls).toEqual([])
  })

  test.each([
    ['"users/me" failed', async () => false],
    ['the load threw', async () => Promise.reject(new Error('down'))],
  ])('a token link whose user cannot be loaded (%s) leaves no token behind', async (_name, load) => {
    catchLogs()
    getUserInfo.mockImplementation(load)
    beginBrowserSignIn()
    handle(['velm://auth?access=AAA&refresh=RRR'])
    expect(tokens()).toEqual(['AAA', 'RRR'])
    await vi.waitFor(() => expect(tokens()).toEqual([undefined, undefined]))
    expect(getRefreshTime()).toBeUndefined()
  })

  test('a token link nobody asked for is ignored and logged without its query', () => {
    const logs = catchLogs()
    handle(['velm://auth?access=SECRET1&refresh=SECRET2'])
    expect(tokens()).toEqual([undefined, undefined])
    expect(getUserInfo).not.toHaveBeenCalled()
    expect(logs.text()).toContain('velm://auth')
    expect(logs.text()).not.toContain('SECRET')
  })

  test.each([
    ['without refresh', 'velm://auth?access=A'],
    ['without access', 'velm://auth?refresh=R'],
    ['a profile whose name holds "auth"', 'velm://profile?username=author'],
  ])('an auth link %s changes nothing and keeps the sign-in pending', (_name, link) => {
    beginBrowserSignIn()
    handle([link])
    expect(tokens()).toEqual([undefined, undefined])
    expect(getUserInfo).not.toHaveBeenCalled()
    expect(common().currentPage).toBe('index')
    expect(browserSignInPending()).toBe(true)
  })

  test.each([
    ['velm://profile?username=%D1%91%D0%B6', 'profile', { username: 'ёж' }],
    ['velm://profile/anime?username=kenji&id=4', 'profile', { username: 'kenji' }],
    ['velm://anime?id=42', 'anime', { id: 42 }],
    ['velm://anime', 'anime', { id: 0 }],
  ])('%s opens %s with %o', (link, page, props) => {
    handle([link])
    expect(common().pageProps).toEqual(props)
    expect(common().currentPageLoading).toEqual({ page })
    expect(common().currentPage).toBe('loading')
  })

  test('a text that is no address is reported with a fixed text and changes nothing', () => {
    const logs = catchLogs()
    handle(['velm:// auth?access=SECRET'])
    handle(['%%%?access=SECRET'])
    expect(logs.errors.mock.calls).toEqual([['Не удалось разобрать ссылку'], ['Не удалось разобрать ссылку']])
    expect(logs.text()).not.toContain('SECRET')
    expect(common().currentPage).toBe('index')
  })
})
