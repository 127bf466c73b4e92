import { beforeEach, describe, expect, test, vi } from 'vitest'
import type { Standin } from '../../../../tests/standin/server.mjs'
import { issueTokens, SAMPLE_USER, SECOND_USER } from '../../../../tests/standin/routes/auth.mjs'
import { makeStore, type AppStore } from '../../app/store'
import { getAccessToken, getRefreshToken, setAuthValue } from '../../api/tokens'
import { settle, type FakeShell } from '../../testing/fakeShell'
import { useFakeShell, useStandin } from '../../testing/hooks'
import { setPage2, setPageProps } from '../common/commonSlice'
import { ACCOUNT_FILE } from './accountData'
import { getUserInfo } from './getUserInfo'
import { signOut } from './signOut'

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
    ['401', { status: 401, times: 1 }, [['Ошибка обновления токена доступа:', 'ERR_NETWORK']]],
    ['a host that is down', { status: 502 }, []],
  ] as const)('%s keeps the cached user and its file', async (_name, mode, logged) => {
    const errors = vi.spyOn(console, 'error').mockImplementation(() => {})
    shell.cache.set('userinfo.json', JSON.stringify(cachedUser))
    for (const host of API) await standin.setHost(host, mode)
    await load()
    expect(user()).toEqual(cachedUser)
    expect(userFile()).toEqual(cachedUser)
    expect(getRefreshToken()).toBeDefined()
    expect(errors.mock.calls).toEqual(logged)
  }, 20_000)

  test.each([
    ['a text', 'x'],
    ['a list', []],
    ['null', null],
    ['an id that is not a text', { id: 7, username: 'tester' }],
    ['no user name', { id: SAMPLE_USER.id }],
    ['broken JSON', undefined],
  ])('a 200 answer that is not a user record (%s) counts as a failure: the cached user and its file stay', async (_name, answer) => {
    const errors = vi.spyOn(console, 'error').mockImplementation(() => {})
    shell.cache.set('userinfo.json', JSON.stringify(cachedUser))
    standin.override('GET', 'users/me', answer === undefined
      ? { text: '{"id":', headers: { 'content-type': 'application/json' } }
      : { json: answer })
    await load()
    await settle()
    expect(user()).toEqual(cachedUser)
    expect(userFile()).toEqual(cachedUser)
    expect(getRefreshToken()).toBeDefined()
    expect(errors.mock.calls).toEqual([['Неверный ответ users/me']])
  })

  test.each<[string, string | undefined, unknown[][]]>([
    ['no file', undefined, []],
    ['a list', '[1]', []],
    ['a broken file', '{"id":', [['Ошибка загрузки:', expect.stringContaining('JSON')]]],
  ])('with %s the user is null until the answer arrives', async (_name, text, logged) => {
    const errors = vi.spyOn(console, 'error').mockImplementation(() => {})
    if (text !== undefined) shell.cache.set('userinfo.json', text)
    // The client stays on the host it failed over to, so hold them all.
    for (const host of API) await standin.setHost(host, 'hold')
    const done = load()
    await vi.waitFor(() => expect(user()).toBeNull())
    for (const host of API) await standin.setHost(host, 'normal')
    await done
    expect(user()).toEqual(SAMPLE_USER)
    expect(errors.mock.calls).toEqual(logged)
  })

  test('a sign-in never shows the cached record, and when "users/me" fails no user is set', async () => {
    shell.cache.set('userinfo.json', JSON.stringify(SAMPLE_USER))
    for (const host of API) await standin.setHost(host, 'hold')
    const seen: unknown[] = []
    const unsubscribe = store.subscribe(() => seen.push(user()))
    const done = getUserInfo({ dispatch: store.dispatch, getState: store.getState, internetInfo, signIn: true })
    await vi.waitFor(() => expect(standin.log.some((entry) => entry.path.endsWith('users/me'))).toBe(true))
    for (const host of API) await standin.setHost(host, { status: 500 })
    expect(await done).toBe(false)
    unsubscribe()
    expect(seen.filter((value) => value !== undefined)).toEqual([])
    expect(user()).toBeUndefined()
  }, 20_000)

  // The files of one account, as a session of `owner` left them.
  const ACCOUNT_FILES = {
    'my_folders.json': [{ title: 'Папка тестера', createdDate: '2024-01-01' }],
    'saves_recently.json': [{ id: 3, poster: '', titles: { russian: 'Тестерово' } }],
    'saves_history.json': { history: [{ ID: 1, anime_id: 3, episode: { anime_id: 3, number: 1 } }], animes: [] },
  }
  const testerKey = { id: SAMPLE_USER.id, username: SAMPLE_USER.username }
  const fileOf = (name: string) => JSON.parse(shell.cache.get(name) ?? 'null')

  test.each([
    // owner of the files (its record, or only a cached user from before the record), account signing in, kept?
    ['the same account keeps pages and files', { [ACCOUNT_FILE]: testerKey }, 'tester', true],
    ['the same account, known only from the cached user', { 'userinfo.json': SAMPLE_USER }, 'tester', true],
    ['another account drops them', { [ACCOUNT_FILE]: testerKey }, 'hikari', false],
    ['another account than the cached user', { 'userinfo.json': SAMPLE_USER }, 'hikari', false],
    ['files of nobody known are dropped', {}, 'tester', false],
  ] as const)('%s', async (_name, owner, account, kept) => {
    for (const [name, value] of Object.entries({ ...ACCOUNT_FILES, ...owner })) shell.cache.set(name, JSON.stringify(value))
    const tokens = issueTokens(standin.state.accounts, account)
    setAuthValue('access', tokens.accessToken, 100)
    setAuthValue('refresh', tokens.refreshToken, 100)
    store.dispatch(setPageProps({ username: 'tester' }))
    store.dispatch(setPage2({ page: 'profile' }))
    const pages = store.getState().common.common
    expect(await getUserInfo({ dispatch: store.dispatch, getState: store.getState, internetInfo, signIn: true })).toBe(true)
    await settle()
    const expected = account === 'tester' ? SAMPLE_USER : SECOND_USER
    expect(user()).toEqual(expected)
    expect(userFile()).toEqual(expected)
    expect(fileOf(ACCOUNT_FILE)).toEqual({ id: expected.id, username: expected.username })
    const common = store.getState().common.common
    if (kept) {
      expect([common.currentPage, common.pageProps, common.pagesHistory]).toEqual([pages.currentPage, pages.pageProps, pages.pagesHistory])
      for (const [name, value] of Object.entries(ACCOUNT_FILES)) expect(fileOf(name)).toEqual(value)
    } else {
      expect([common.currentPage, common.pageProps, common.pagesHistory, common.currentHistoryId]).toEqual(['index', {}, [], undefined])
      expect([fileOf('my_folders.json'), fileOf('saves_recently.json'), fileOf('saves_history.json')]).toEqual([[], [], null])
    }
  })
})
