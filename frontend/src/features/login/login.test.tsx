import { afterEach, beforeEach, describe, expect, test, vi } from 'vitest'
import type { Standin } from '../../../../tests/standin/server.mjs'
import { SAMPLE_EMAIL_CODE, SAMPLE_PASSWORD, SAMPLE_USER } from '../../../../tests/standin/routes/auth.mjs'
import { makeStore, type AppStore } from '../../app/store'
import { getAccessToken, getRefreshTime, getRefreshToken, storeSignIn } from '../../api/tokens'
import { restoreLocalStorage } from '../../persistence/localStorage'
import { SETTINGS } from '../../settings'
import type { FakeShell } from '../../testing/fakeShell'
import { useFakeShell, useStandin } from '../../testing/hooks'
import { click, render, type, waitFor, type Rendered } from '../../testing/render'
import { browserSignInPending, endBrowserSignIn } from '../deepLinks/browserSignIn'
import { handleDeepLink } from '../deepLinks/deepLink'
import { getUserInfo as loadUser } from '../session/getUserInfo'
import { endSession } from '../session/signOut'
import { AuthPage } from './AuthPage'
import { cleanEmailCode } from './emailCode'

describe('cleanEmailCode', () => {
  test.each([
    ['L1R2', '12'],
    ['LL1', 'L1'],
    ['r1l2', '12'],
    ['lLrR', ''],
    ['42 42', '42 42'],
    ['424242', '424242'],
  ])('%s -> %s', (typed, sent) => {
    expect(cleanEmailCode(typed)).toBe(sent)
  })
})

describe('login page against the stand-in', () => {
  let standin: Standin
  let shell: FakeShell
  let view: Rendered
  let getUserInfo: ReturnType<typeof vi.fn<() => Promise<boolean>>>
  let store: AppStore

  useStandin({ routeApiClient: true }, (started) => (standin = started))
  useFakeShell({ clearLocalStorage: true, clearCookies: true }, (fresh) => (shell = fresh))
  beforeEach(() => {
    endBrowserSignIn()
    shell.answers['plugin:opener|open_path'] = () => null
    getUserInfo = vi.fn(async () => true)
    store = makeStore()
    view = render(store, <AuthPage getUserInfo={getUserInfo} />)
  })
  afterEach(() => {
    view.unmount()
  })

  const q = (selector: string) => view.container.querySelector(selector)
  const inputs = () => [...view.container.querySelectorAll('input')]
  const buttonNamed = (text: string) => [...view.container.querySelectorAll('button')].find((b) => b.textContent === text)
  const errorShown = () => view.container.textContent!.includes('Ошибка авторизации. Проверьте данные')
  const idle = () => waitFor(() => expect(q('.loader')).toBeNull())
  const posts = (path: string) => standin.log.filter((e) => e.method === 'POST' && e.path.endsWith(path))
  const toMode = (label: string) => {
    click(q('.text_button'))
    click(buttonNamed(label))
  }

  test('off Windows the page opens in the password form; Enter sends nothing', () => {
    expect(inputs().map((i) => [i.placeholder, i.type, i.name])).toEqual([
      ['Имя пользователя', 'text', 'username'],
      ['Пароль', 'password', 'username'],
    ])
    inputs()[0].dispatchEvent(new KeyboardEvent('keydown', { key: 'Enter', bubbles: true }))
    expect(standin.log).toEqual([])
  })

  test('a right password stores both tokens and a fresh refreshTime, then loads the user once', async () => {
    type(inputs()[0], SAMPLE_USER.username)
    type(inputs()[1], SAMPLE_PASSWORD)
    expect(q('.auth-input-label')!.className).toBe('auth-input-label active')
    const before = Date.now()
    click(buttonNamed('Продолжить'))
    await waitFor(() => expect(getUserInfo).toHaveBeenCalledTimes(1))
    expect(standin.state.accounts.access.has(getAccessToken()!)).toBe(true)
    expect(standin.state.accounts.refresh.has(getRefreshToken()!)).toBe(true)
    expect(Number(getRefreshTime())).toBeGreaterThanOrEqual(before)
    expect(JSON.parse(posts('app2/auth/login')[0].body)).toEqual({ username: 'tester', password: SAMPLE_PASSWORD })
    expect(errorShown()).toBe(false)
  })

  test('a wrong password shows the error line and empties both fields; the error stays across modes', async () => {
    type(inputs()[0], 'tester')
    type(inputs()[1], 'wrong')
    click(buttonNamed('Назад'))
    await idle()
    await waitFor(() => expect(errorShown()).toBe(true))
    expect(inputs().map((i) => i.value)).toEqual(['', ''])
    expect(getAccessToken()).toBeUndefined()
    expect(getUserInfo).not.toHaveBeenCalled()
    type(inputs()[0], 'kept')
    toMode('с Email')
    expect(errorShown()).toBe(true)
    expect(inputs().map((i) => i.value)).toEqual(['kept'])
  })

  test('a session the server ended is said on the next login page, in every mode, until a sign-in begins', async () => {
    const ended = 'Сессия завершена. Авторизуйтесь снова'
    expect(view.container.textContent).not.toContain(ended)
    view.unmount()
    storeSignIn('acc', 'ref')
    endSession(store.dispatch)
    expect([getAccessToken(), getRefreshToken()]).toEqual([undefined, undefined])
    view = render(store, <AuthPage getUserInfo={getUserInfo} />)
    for (const mode of ['с Email', 'через браузер', 'с помощью пароля']) {
      toMode(mode)
      expect(view.container.textContent, mode).toContain(ended)
    }
    type(inputs()[0], 'tester')
    type(inputs()[1], SAMPLE_PASSWORD)
    click(buttonNamed('Продолжить'))
    expect(view.container.textContent).not.toContain(ended)
    await waitFor(() => expect(getUserInfo).toHaveBeenCalledTimes(1))
    // The next login page of the run starts without it.
    view.unmount()
    view = render(store, <AuthPage getUserInfo={getUserInfo} />)
    expect(view.container.textContent).not.toContain(ended)
  })

  test.each(['', 'no-at-sign'])('an address "%s" shows the error and sends nothing', async (address) => {
    toMode('с Email')
    if (address) type(inputs()[0], address)
    click(buttonNamed('Продолжить'))
    expect(errorShown()).toBe(true)
    expect(q('.loader')).toBeNull()
    expect(inputs()[0].value).toBe(address)
    expect(posts('app2/auth/email/send')).toEqual([])
  })

  test('e-mail sign-in: the code goes out cleaned, without the address, and signs in', async () => {
    toMode('с Email')
    type(inputs()[0], SAMPLE_USER.email)
    click(buttonNamed('Продолжить'))
    await waitFor(() => expect(inputs()).toHaveLength(2))
    expect(JSON.parse(posts('app2/auth/email/send')[0].body)).toEqual({
      redirect: SETTINGS.webSite + '/auth/email',
      email: SAMPLE_USER.email,
    })
    expect(inputs()[1].placeholder).toBe('Код с почты')
    type(inputs()[1], 'L' + SAMPLE_EMAIL_CODE.slice(0, 3) + 'r' + SAMPLE_EMAIL_CODE.slice(3) + 'x')
    click(buttonNamed('Продолжить'))
    await idle()
    await waitFor(() => expect(errorShown()).toBe(true))
    // A failed code sign-in keeps both texts.
    expect(inputs().map((i) => i.value)).toEqual([SAMPLE_USER.email, 'L424r242x'])
    type(inputs()[1], 'L' + SAMPLE_EMAIL_CODE)
    click(buttonNamed('Продолжить'))
    await waitFor(() => expect(getUserInfo).toHaveBeenCalledTimes(1))
    expect(posts('app2/auth/email/login').map((e) => JSON.parse(e.body))).toEqual([{ code: '424242x' }, { code: '424242' }])
    expect(posts('app2/auth/email/send')).toHaveLength(1)
  })

  test('an answer without both tokens stores nothing and loads no user', async () => {
    await standin.setHost('api1', { status: 200, json: { accessToken: 'acc-x', refreshToken: '' }, times: 1 })
    type(inputs()[0], 'tester')
    click(buttonNamed('Продолжить'))
    await idle()
    expect(posts('app2/auth/login')).toHaveLength(1)
    expect(getAccessToken()).toBeUndefined()
    expect(getUserInfo).not.toHaveBeenCalled()
    expect(errorShown()).toBe(false)
  })

  test('tokens that do not stay in storage (full or lost) show the error line and load no user', async () => {
    const errors = vi.spyOn(console, 'error').mockImplementation(() => {})
    // A full storage folder: writes are dropped without a word, as are cookies on the app's scheme.
    vi.spyOn(Storage.prototype, 'setItem').mockImplementation(() => {})
    vi.spyOn(Document.prototype, 'cookie', 'set').mockImplementation(() => {})
    type(inputs()[0], SAMPLE_USER.username)
    type(inputs()[1], SAMPLE_PASSWORD)
    click(buttonNamed('Продолжить'))
    await idle()
    await waitFor(() => expect(errorShown()).toBe(true))
    expect(getUserInfo).not.toHaveBeenCalled()
    expect(errors).toHaveBeenCalled()
    expect(errors.mock.calls.filter((line) => line.join(' ') !== 'Не удалось сохранить токен')).toEqual([])
  })

  const signIn = async () => {
    type(inputs()[0], SAMPLE_USER.username)
    type(inputs()[1], SAMPLE_PASSWORD)
    click(buttonNamed('Продолжить'))
    // Failing over to every host takes a few seconds.
    await waitFor(() => expect(q('.loader')).toBeNull(), { timeout: 10_000 })
  }

  test.each<[string, object, unknown[][]]>([
    ['malformed JSON', { text: '{"id": "a-b", "username": ' }, [['Неверный ответ users/me']]],
    ['a record that is no user', { json: { id: 5, name: 'tester' } }, [['Неверный ответ users/me']]],
    ['401', { status: 401 }, [['Ошибка обновления токена доступа:', 'ERR_NETWORK']]],
    ['5xx on every host', { status: 503 }, []],
  ])('"users/me" failing after the tokens are stored (%s): the error line, no tokens kept, the next press signs in', async (_name, answer, logged) => {
    const errors = vi.spyOn(console, 'error').mockImplementation(() => {})
    getUserInfo.mockImplementation(() => loadUser({ dispatch: store.dispatch, getState: store.getState, internetInfo: async () => undefined }))
    const failing = standin.override('GET', 'users/me', answer)
    await signIn()
    await waitFor(() => expect(errorShown()).toBe(true))
    expect(store.getState().common.common.userInfo ?? undefined).toBeUndefined()
    expect([getAccessToken(), getRefreshToken(), getRefreshTime()]).toEqual([undefined, undefined, undefined])
    failing.remove()
    standin.clearLog()
    await signIn()
    await waitFor(() => expect(store.getState().common.common.userInfo?.username).toBe(SAMPLE_USER.username))
    // The second press went out signed out, as the first had left it.
    expect(posts('app2/auth/login').map((e) => e.headers.authorization)).toEqual([undefined])
    expect(errors.mock.calls).toEqual(logged)
  }, 20_000)

  test('stale tokens restored from an old local-storage.json do not go out with the sign-in', async () => {
    shell.cache.set('local-storage.json', JSON.stringify({ accessauth_token: 'stale-access:9999999999', refreshauth_token: 'stale-refresh:9999999999' }))
    await restoreLocalStorage()
    expect(getAccessToken()).toBe('stale-access')
    await signIn()
    await waitFor(() => expect(getUserInfo).toHaveBeenCalledTimes(1))
    expect(posts('app2/auth/login').map((e) => e.headers.authorization)).toEqual([undefined])
    expect(getAccessToken()).not.toBe('stale-access')
  })

  test('the browser way opens the short site and marks a browser sign-in as begun', () => {
    toMode('через браузер')
    expect(browserSignInPending()).toBe(false)
    click(buttonNamed('Авторизоваться через браузер'))
    expect(shell.calls.find((c) => c.command === 'plugin:opener|open_path')!.args).toEqual({ path: SETTINGS.shortSite + '/auth/goapp' })
    expect(browserSignInPending()).toBe(true)
  })

  test('a browser sign-in whose user cannot be loaded shows the error line in the browser form until the next try', async () => {
    toMode('через браузер')
    click(buttonNamed('Авторизоваться через браузер'))
    handleDeepLink(['velm://auth?access=A&refresh=R'], { dispatch: store.dispatch, getUserInfo: async () => false })
    await waitFor(() => expect(errorShown()).toBe(true))
    expect([getAccessToken(), getRefreshToken()]).toEqual([undefined, undefined])
    click(buttonNamed('Авторизоваться через браузер'))
    expect(errorShown()).toBe(false)
  })
})
