import { beforeEach, describe, expect, test, vi } from 'vitest'
import type { Standin } from '../../../../tests/standin/server.mjs'
import { issueTokens, SAMPLE_USER } from '../../../../tests/standin/routes/auth.mjs'
import { makeStore, type AppStore } from '../../app/store'
import { getAccessToken, getRefreshToken, setAuthValue, signOut } from '../../api/tokens'
import { settle, type FakeShell } from '../../testing/fakeShell'
import { useFakeShell, useStandin } from '../../testing/hooks'
import { getUserInfo } from './getUserInfo'

let standin: Standin
let shell: FakeShell
let store: AppStore
let internetInfo: ReturnType<typeof vi.fn<() => Promise<void>>>
const API = ['api1', 'api2', 'api3', 'api4'] as const
const cachedUser = { ...SAMPLE_USER, username: 'from-cache' }
const userFile = () => JSON.parse(shell.cache.get('userinfo.json') ?? 'null')

useStandin({ routeApiClient: true }, (started) => (standin = started))
useFakeShell({ clearLocalStorage: true, clearCookies: true }, (fresh) => (shell = fresh))
beforeEach(() => {
  store = makeStore()
  internetInfo = vi.fn<() => Promise<void>>(async () => undefined)
  const tokens = issueTokens(standin.state.accounts)
  setAuthValue('access', tokens.accessToken, 100)
  setAuthValue('refresh', tokens.refreshToken, 100)
  setAuthValue('refreshTime', '1', 100)
})

const user = () => store.getState().common.common.userInfo
const load = () => getUserInfo({ dispatch: store.dispatch, getState: store.getState, internetInfo })

describe('getUserInfo', () => {
  test('the cached user shows at once, then the answer replaces it and is written back', async () => {
    shell.cache.set('userinfo.json', JSON.stringify(cachedUser))
    for (const host of API) await standin.setHost(host, 'hold')
    const done = load()
    await vi.waitFor(() => expect(user()?.username).toBe('from-cache'))
    expect(internetInfo).toHaveBeenCalledTimes(1)
    for (const host of API) await standin.setHost(host, 'normal')
    await done
    expect(user()).toEqual(SAMPLE_USER)
    await settle()
    expect(userFile()).toEqual(SAMPLE_USER)
  })

  test('an answer that arrives after a sign-out leaves the user signed out', async () => {
    shell.cache.set('userinfo.json', JSON.stringify(cachedUser))
    for (const host of API) await standin.setHost(host, 'hold')
    const done = load()
    await vi.waitFor(() => expect(user()?.username).toBe('from-cache'))
    signOut(store.dispatch)
    for (const host of API) await standin.setHost(host, 'normal')
    await done
    expect(user()).toBeUndefined()
    await settle()
    expect(userFile()).toBeNull()
  })

  test('a 403 signs out: tokens gone, no user, the cached record emptied', async () => {
    shell.cache.set('userinfo.json', JSON.stringify(cachedUser))
    for (const host of API) await standin.setHost(host, { status: 403, times: 1 })
    await load()
    expect(user()).toBeUndefined()
    expect([getAccessToken(), getRefreshToken()]).toEqual([undefined, undefined])
    await settle()
    expect(userFile()).toBeNull()
  })

  test.each([
    ['401', { status: 401, times: 1 }],
    ['a host that is down', { status: 502 }],
  ] as const)('%s keeps the cached user and its file', async (_name, mode) => {
    shell.cache.set('userinfo.json', JSON.stringify(cachedUser))
    for (const host of API) await standin.setHost(host, mode)
    await load()
    expect(user()).toEqual(cachedUser)
    expect(userFile()).toEqual(cachedUser)
    expect(getRefreshToken()).toBeDefined()
  }, 20_000)

  test.each([
    ['a text', 'x'],
    ['a list', []],
    ['null', null],
    ['an id that is not a text', { id: 7, username: 'tester' }],
    ['no user name', { id: SAMPLE_USER.id }],
    ['broken JSON', undefined],
  ])('a 200 answer that is not a user record (%s) counts as a failure: the cached user and its file stay', async (_name, answer) => {
    shell.cache.set('userinfo.json', JSON.stringify(cachedUser))
    standin.override('GET', 'users/me', answer === undefined
      ? { text: '{"id":', headers: { 'content-type': 'application/json' } }
      : { json: answer })
    await load()
    await settle()
    expect(user()).toEqual(cachedUser)
    expect(userFile()).toEqual(cachedUser)
    expect(getRefreshToken()).toBeDefined()
  })

  test.each([
    ['no file', undefined],
    ['a list', '[1]'],
    ['a broken file', '{"id":'],
  ])('with %s the user is null until the answer arrives', async (_name, text) => {
    if (text !== undefined) shell.cache.set('userinfo.json', text)
    // The client stays on the host it failed over to, so hold them all.
    for (const host of API) await standin.setHost(host, 'hold')
    const done = load()
    await vi.waitFor(() => expect(user()).toBeNull())
    for (const host of API) await standin.setHost(host, 'normal')
    await done
    expect(user()).toEqual(SAMPLE_USER)
  })
})
