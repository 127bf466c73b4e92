import { afterEach, beforeEach, describe, expect, test, vi } from 'vitest'
import { appStore } from '../app/store'
import { setUserInfo } from '../features/common/commonSlice'
import { signOut } from '../features/session/signOut'
import { clearCookies, createFakeShell, settle } from '../testing/fakeShell'
import { getAccessToken, getAuthValue, getRefreshTime, getRefreshToken, setAuthValue } from './tokens'

let shell = createFakeShell()
const now = () => Math.floor(Date.now() / 1000)

beforeEach(() => {
  localStorage.clear()
  clearCookies()
  shell = createFakeShell()
  shell.install()
  vi.spyOn(console, 'log').mockImplementation(() => {})
})

afterEach(() => {
  clearCookies()
  shell.remove()
  vi.restoreAllMocks()
})

describe('getAuthValue', () => {
  test.each([
    {
      name: 'a cookie standing before another does not shadow it',
      cookies: ['refreshTime=123', 'refresh=R1'],
      entries: {},
      want: { refresh: 'R1', refreshTime: '123', access: undefined },
    },
    {
      name: 'a cookie whose name only starts with the token name is not it',
      cookies: ['accessX=no', 'refreshTimeZ=no'],
      entries: {},
      want: { access: undefined, refreshTime: undefined },
    },
    {
      name: 'the cookie value keeps text after a second "="',
      cookies: ['access=a=b'],
      entries: {},
      want: { access: 'a=b' },
    },
    {
      name: 'the cookie wins over local storage',
      cookies: ['access=C'],
      entries: { accessauth_token: `L:${now() + 100}` },
      want: { access: 'C' },
    },
    {
      name: 'an empty cookie falls back to local storage',
      cookies: ['access='],
      entries: { accessauth_token: `L:${now() + 100}` },
      want: { access: 'L' },
    },
    {
      name: 'no cookies at all fall back to local storage',
      cookies: [],
      entries: { refreshauth_token: `R:${now() + 100}`, refreshTimeauth_token: `5:${now() + 100}` },
      want: { refresh: 'R', refreshTime: '5' },
    },
    {
      name: 'an expired entry is absent',
      cookies: [],
      entries: { accessauth_token: `L:${now() - 1}` },
      want: { access: undefined },
    },
    {
      name: 'an entry without expiry is absent',
      cookies: [],
      entries: { accessauth_token: 'L' },
      want: { access: undefined },
    },
  ])('$name', ({ cookies, entries, want }) => {
    for (const cookie of cookies) document.cookie = cookie
    for (const [k, v] of Object.entries(entries)) localStorage.setItem(k, v)
    for (const [name, value] of Object.entries(want)) {
      expect(getAuthValue(name as 'access'), name).toBe(value)
    }
  })
})

describe('setAuthValue and signOut', () => {
  // A write mirrors local storage into a cache file, which a fresh cache
  // folder lacks: a file never written is no failure, so nothing is logged.
  let errors: ReturnType<typeof vi.spyOn>
  beforeEach(() => {
    errors = vi.spyOn(console, 'error').mockImplementation(() => {})
  })
  afterEach(() => {
    expect(errors.mock.calls).toEqual([])
  })

  test('a write sets the cookie and an entry expiring after the lifetime', async () => {
    setAuthValue('access', 'TOKEN', 31_536_000)
    expect(document.cookie.split('; ')).toContain('access=TOKEN')
    const [value, expiry] = localStorage.getItem('accessauth_token')!.split(':')
    expect(value).toBe('TOKEN')
    expect(Number(expiry) - now()).toBeGreaterThanOrEqual(31_535_999)
    expect(Number(expiry) - now()).toBeLessThanOrEqual(31_536_000)
    await settle()
  })

  test('with cookies unavailable the token still round-trips through local storage', async () => {
    const descriptor = Object.getOwnPropertyDescriptor(Document.prototype, 'cookie')!
    Object.defineProperty(document, 'cookie', { configurable: true, get: () => '', set: () => {} })
    try {
      setAuthValue('refresh', 'R', 100)
      expect(getRefreshToken()).toBe('R')
    } finally {
      Object.defineProperty(document, 'cookie', descriptor)
      delete (document as { cookie?: string }).cookie
    }
    await settle()
  })

  test('signOut clears every token from both stores, the user and its cached record', async () => {
    shell.cache.set('userinfo.json', JSON.stringify({ id: 'a-b', username: 'u' }))
    setAuthValue('access', 'A', 100)
    setAuthValue('refresh', 'R', 100)
    setAuthValue('refreshTime', '1', 100)
    appStore.dispatch(setUserInfo({ id: 'a-b', username: 'u', level: 1, exp: 0 }))
    signOut(appStore.dispatch)
    expect([getAccessToken(), getRefreshToken(), getRefreshTime()]).toEqual([undefined, undefined, undefined])
    expect(document.cookie).toBe('')
    expect(localStorage.getItem('accessauth_token')).toMatch(/^:\d+$/)
    expect(appStore.getState().common.common.userInfo).toBeUndefined()
    await settle()
    expect(JSON.parse(shell.cache.get('userinfo.json')!)).toBeNull()
  })
})
