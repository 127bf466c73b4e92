// Accounts through the real program against the stand-in's two accounts: a
// sign-in never shows another account, another account starts without the
// pages and library of the one before, and a session the server forgot ends
// on the login page.
import { after, before, describe, test } from 'node:test'
import assert from 'node:assert/strict'
import { existsSync, mkdirSync, readFileSync, writeFileSync } from 'node:fs'
import { tmpdir } from 'node:os'
import { join } from 'node:path'
import { Profile, saveWindowShot, useBuiltStandin, useDisplay, waitFor } from './harness.mjs'
import { PASSWORD, STORE_LOOKUP, USER, loginFormOpen, pointerSignIn, pressInBar, pressText, storeState, transitionsDone, waitHome } from './client.mjs'
import { pointer } from './webdriver.mjs'
import { SAMPLE_USER, SECOND_PASSWORD, SECOND_USER } from '../standin/routes/auth.mjs'

const x = useDisplay({ before, after })
const IDENTIFIER = 'net.velmora.papp'
const SHOTS = process.env.VELMORA_SHOTS || join(tmpdir(), 'velmora-e2e-shots')
const LOGIN_ERROR = 'Ошибка авторизации. Проверьте данные'
const SESSION_ENDED = 'Сессия завершена. Авторизуйтесь снова'

const standin = useBuiltStandin({ before, after }, { shots: SHOTS })

const cacheDir = (profile) => join(profile.dataHome, IDENTIFIER, 'cache')
const cacheFile = (profile, name) => {
  const path = join(cacheDir(profile), name)
  return existsSync(path) ? JSON.parse(readFileSync(path, 'utf8')) : undefined
}
const common = async (session) => (await storeState(session)).common.common
// The pointer parks over the page's bottom right first, so the navigation bar shows closed.
async function shot(app, name) {
  const [width, height] = await app.session.execute('return [innerWidth, innerHeight]')
  await app.session.perform([pointer('mouse', [{ x: width - 20, y: height - 20 }])])
  await app.session.releaseActions()
  await transitionsDone(app.session)
  await saveWindowShot(app.display, app.window, join(SHOTS, `accounts-${name}.png`))
}

// Every user name the store holds from now on, in order.
const recordUsers = (session) => session.execute(`${STORE_LOOKUP}
  window.__users = []
  store.subscribe(() => {
    const name = store.getState().common.common.userInfo?.username
    if (name && window.__users.at(-1) !== name) window.__users.push(name)
  })`)
const usersSeen = (session) => session.execute('return window.__users.slice()')

const textShown = (session, text) => session.execute(
  "return [...document.querySelectorAll('p')].some((p) => p.textContent === arguments[0])", [text])

const signIn = pointerSignIn

// The navigation bar's user block opens the signed-in user's profile; its exit signs out.
async function signOut(session) {
  await pressInBar(session, '.nav-user-exit[title="Выйти"]')
  await waitFor(() => session.find('input[placeholder="Пароль"]'), { what: 'the login page' })
}

const openOwnProfile = (session) => pressInBar(session, '.nav-user')

const tabs = (s) => s.execute("return [...document.querySelectorAll('.index-block-top-buttons .page_tab')].map((e) => e.textContent)")
const cards = (s) => s.execute("return [...document.querySelectorAll('.index-block-content-element-info-title')].map((e) => e.textContent)")
const FIXED_TABS = ['Недавно смотрели', 'История', 'Скачаное', '+']

describe('accounts', () => {
  test('a sign-in over another account\'s cached record, with "users/me" failing, shows nobody', async (t) => {
    await standin.reset()
    const profile = new Profile()
    // Web storage lost while the data folder stays: the record of tester, no tokens.
    mkdirSync(cacheDir(profile), { recursive: true })
    writeFileSync(join(cacheDir(profile), 'userinfo.json'), JSON.stringify(SAMPLE_USER))
    const app = await x.openApp(t, { profile })
    const { session } = app
    await loginFormOpen(session)
    await recordUsers(session)
    const me = standin.override('GET', 'users/me', { status: 500 })

    await signIn(session, SECOND_USER.username, SECOND_PASSWORD)
    await waitFor(() => textShown(session, LOGIN_ERROR), { what: 'the error line', timeoutMs: 30_000 })
    await loginFormOpen(session)
    assert.ok(me.hits >= 1)
    assert.deepEqual(await usersSeen(session), [], 'no account was in the store at any moment')
    assert.equal((await common(session)).userInfo ?? undefined, undefined)
    const tokens = await session.execute("return ['access', 'refresh'].map((n) => (localStorage.getItem(n + 'auth_token') ?? ':').split(':')[0])")
    assert.deepEqual(tokens, ['', ''], 'the new tokens are gone')
    await shot(app, 'failed-sign-in-dark')

    me.remove()
    await signIn(session, SECOND_USER.username, SECOND_PASSWORD)
    await waitHome(session)
    assert.deepEqual(await usersSeen(session), ['hikari'])
  })

  test('after a sign-out another account sees nothing of the first; the same account keeps it', async (t) => {
    await standin.reset()
    const profile = new Profile()
    const app = await x.openApp(t, { profile })
    const { session } = app

    // tester: the library from the server (into its cache files), then tester's own profile.
    await signIn(session, USER, PASSWORD)
    await waitHome(session)
    await pressText(session, '.navigation-button', 'Библиотека')
    await waitFor(async () => (await tabs(session)).length > FIXED_TABS.length && (await cards(session)).length > 0, { what: 'tester\'s library' })
    const testerFolders = (await tabs(session)).filter((tab) => !FIXED_TABS.includes(tab))
    await waitFor(() => (cacheFile(profile, 'my_folders.json') ?? []).length > 0, { what: 'the folders cache' })
    await openOwnProfile(session)
    await waitFor(async () => (await common(session)).currentPage === 'profile', { what: 'tester\'s profile' })

    await signOut(session)
    await recordUsers(session)
    // hikari's library does not come while the page is looked at: only cache files could draw one.
    const held = ['folders/my', 'episodes/saves/recently', 'episodes/saves/history'].map((path) => standin.override('GET', path, { hold: true }))
    await signIn(session, SECOND_USER.username, SECOND_PASSWORD)
    await waitHome(session)
    let state = await common(session)
    assert.equal(state.currentPage, 'index')
    assert.deepEqual(state.pagesHistory, [])
    assert.deepEqual(await usersSeen(session), ['hikari'])
    await shot(app, 'other-account-home-dark')

    await pressText(session, '.titlebar-button', 'arrow_back')
    await waitFor(async () => (await common(session)).currentPage === 'index' && (await common(session)).pagesHistory.length === 1, { what: 'Back' })
    assert.deepEqual((await common(session)).pagesHistory.map((entry) => entry.page), ['index'], 'Back walks none of tester\'s pages')
    await waitHome(session)
    await shot(app, 'other-account-back-dark')

    await pressText(session, '.navigation-button', 'Библиотека')
    await waitFor(async () => (await tabs(session)).includes('+'), { what: 'page "my"' })
    await waitFor(() => held.slice(0, 2).every((h) => h.waiting > 0), { what: 'the library requests' })
    assert.deepEqual(await tabs(session), FIXED_TABS, 'none of tester\'s folders')
    assert.deepEqual(await cards(session), [], 'none of tester\'s titles')
    await shot(app, 'other-account-my-dark')
    assert.deepEqual(cacheFile(profile, 'cache_owner.json'), { id: SECOND_USER.id, username: SECOND_USER.username })
    assert.deepEqual(cacheFile(profile, 'saves_recently.json'), [])

    await openOwnProfile(session)
    await waitFor(async () => (await common(session)).currentPage === 'profile', { what: 'the profile' })
    assert.deepEqual((await common(session)).pageProps, { username: SECOND_USER.username })
    await waitFor(() => session.execute('return document.body.textContent.includes(arguments[0])', [SECOND_USER.username]), { what: 'hikari\'s profile' })
    await shot(app, 'other-account-profile-dark')
    for (const h of held) h.remove()

    // The same account again: the page shown before and its files stay.
    await pressText(session, '.navigation-button', 'Библиотека')
    await waitFor(async () => (await tabs(session)).length > FIXED_TABS.length, { what: 'hikari\'s library' })
    const folders = cacheFile(profile, 'my_folders.json')
    assert.ok(folders.length > 0)
    await signOut(session)
    await signIn(session, SECOND_USER.username, SECOND_PASSWORD)
    await waitFor(async () => (await tabs(session)).length > FIXED_TABS.length, { what: 'page "my" again' })
    state = await common(session)
    assert.equal(state.currentPage, 'my')
    assert.ok(state.pagesHistory.length > 1)
    assert.deepEqual(cacheFile(profile, 'my_folders.json'), folders)
    t.diagnostic(`tester's folders were ${JSON.stringify(testerFolders)}; screenshots in ${SHOTS}`)
  })

  test('a platform restart that forgets the session ends it on the login page at the first refused request', async (t) => {
    await standin.reset()
    const app = await x.openApp(t)
    const { session } = app
    await signIn(session, USER, PASSWORD)
    await waitHome(session)

    // Once in each theme, chosen on the home page as a user does.
    for (const theme of ['light', 'transparent', 'dark']) {
      await pressText(session, '.navigation-button', 'Главная')
      await waitHome(session)
      await waitFor(async () => {
        if ((await session.execute('return document.documentElement.className')) === `theme-${theme}`) return true
        await pressText(session, '.index-top-block-buttons button', await session.execute("return document.querySelector('.index-top-block-buttons button:last-child')?.textContent ?? ''"))
        return false
      }, { what: `the ${theme} theme`, intervalMs: 500 })

      // The platform forgets every token it issued.
      standin.state.accounts.access.clear()
      standin.state.accounts.refresh.clear()
      standin.clearLog()
      await pressText(session, '.navigation-button', 'Друзья')
      await waitFor(() => textShown(session, SESSION_ENDED), { what: 'the session-ended line', timeoutMs: 30_000 })
      await loginFormOpen(session)
      const api = standin.log.filter((e) => e.method !== 'OPTIONS' && e.status !== undefined)
      const renewals = api.filter((e) => e.path.endsWith('users/auth/access'))
      assert.equal(renewals.length, 1, api.map((e) => `${e.status} ${e.path}`).join('\n'))
      assert.equal(renewals[0].status, 401)
      assert.equal((await common(session)).userInfo ?? undefined, undefined)
      const tokens = await session.execute("return ['access', 'refresh'].map((n) => (localStorage.getItem(n + 'auth_token') ?? ':').split(':')[0])")
      assert.deepEqual(tokens, ['', ''])
      const line = await session.execute(`const p = [...document.querySelectorAll('p')].find((e) => e.textContent === arguments[0])
        const r = p.getBoundingClientRect()
        return { color: getComputedStyle(p).color, hit: p.contains(document.elementFromPoint(r.left + r.width / 2, r.top + r.height / 2)) }`, [SESSION_ENDED])
      await shot(app, `session-ended-${theme}`)
      assert.deepEqual(line, { color: 'rgb(220, 20, 60)', hit: true })

      // A new sign-in of the same account goes back to where it was, and the line goes.
      await signIn(session, USER, PASSWORD)
      await waitFor(async () => (await common(session)).userInfo?.username === USER, { what: 'the sign-in' })
      assert.equal((await common(session)).currentPage, 'friends')
      assert.equal(await textShown(session, SESSION_ENDED), false)
    }
  })
})
