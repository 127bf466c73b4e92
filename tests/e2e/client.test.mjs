// The first usable client against the stand-in platform: sign-in paths, the
// home page and its cache, browser sign-in links, the app socket, the title
// bar, page history, the theme cycle and sign-out.
import { after, before, describe, test } from 'node:test'
import assert from 'node:assert/strict'
import { mkdirSync } from 'node:fs'
import { tmpdir } from 'node:os'
import { join } from 'node:path'
import { Profile, saveWindowShot, sleep, startBuiltStandin, useDisplay, waitFor } from './harness.mjs'
import { BLOCKS, byText, clickText, PASSWORD, passwordSignIn, press, pressInBar, type, USER, waitHome } from './client.mjs'

const x = useDisplay({ before, after })
const SHOTS = join(tmpdir(), 'velmora-e2e-shots')
const AUTH_ERROR = 'Ошибка авторизации. Проверьте данные'

let standin
before(async () => {
  standin = await startBuiltStandin()
})
after(async () => {
  await standin?.stop()
})

const blockTitles = (session) => session.execute(
  "return [...document.querySelectorAll('.index-block .index-page-block-title')].map((e) => e.textContent.trim())",
)

const signedIn = (session) => session.execute("return !!document.querySelector('.navigation')")
const bodyText = (session) => session.execute('return document.body.innerText')

describe('signing in', () => {
  test('a password sign-in shows the home page, blocks in their order', async (t) => {
    await standin.reset()
    const app = await x.openApp(t)
    await passwordSignIn(app.session)
    const blocks = await waitHome(app.session)
    assert.deepEqual((await blockTitles(app.session)).filter((title) => BLOCKS.includes(title)), BLOCKS)
    // Each block is the answer to its own query.
    const filters = standin.requestsTo('api1').concat(standin.requestsTo('api2'), standin.requestsTo('api3'), standin.requestsTo('api4'))
      .map((e) => e.url).filter((url) => url.includes('anime/filter'))
    for (const query of ['uhd=true', 'qhd=true', 'score_start=9', 'status=ongoing']) assert.ok(filters.some((url) => url.includes(query)), query)
    assert.notDeepEqual(blocks['Доступно в 4К'], blocks['Лучшее'])
    assert.equal(await app.session.execute("return document.querySelector('.nav-user-info-username').textContent"), USER)
  })

  for (const { name, user, password } of [
    { name: 'a wrong password', user: USER, password: 'wrong horse' },
    { name: 'an unknown user', user: 'nobody', password: PASSWORD },
  ]) {
    test(`${name} shows the sign-in error and clears the form`, async (t) => {
      await standin.reset()
      const app = await x.openApp(t)
      await passwordSignIn(app.session, user, password)
      await waitFor(async () => (await bodyText(app.session)).includes(AUTH_ERROR), { what: 'the error line' })
      assert.deepEqual(await app.session.execute("return [...document.querySelectorAll('input')].map((e) => e.value)"), ['', ''])
      assert.equal(await signedIn(app.session), false)
    })
  }

  test('an e-mail code signs in', async (t) => {
    await standin.reset()
    const app = await x.openApp(t)
    await clickText(app.session, 'p', 'Вы также можете использовать другие методы авторизации')
    await clickText(app.session, 'button', 'с Email')
    await type(app.session, 'Email', 'tester@example.test')
    await clickText(app.session, 'button', 'Продолжить')
    await waitFor(() => app.session.find('input[placeholder="Код с почты"]'), { what: 'the code field' })
    assert.deepEqual(standin.state.accounts.codesSent.map((c) => c.email), ['tester@example.test'])
    assert.match(standin.state.accounts.codesSent[0].redirect, /^https:\/\/127\.0\.0\.1:\d+\/auth\/email$/)
    await type(app.session, 'Код с почты', '424242')
    await clickText(app.session, 'button', 'Продолжить')
    await waitHome(app.session)
  })

  test('a restart shows the cached home page before the hosts answer and stays signed in', async (t) => {
    await standin.reset()
    const runs = sharedProfile(t)
    let app = await runs.open()
    await passwordSignIn(app.session)
    const first = await waitHome(app.session)
    await sleep(500)
    await app.close()

    for (const host of ['api1', 'api2', 'api3', 'api4']) await standin.setHost(host, 'hold')
    app = await runs.open()
    const cached = await waitHome(app.session)
    assert.deepEqual(cached, first)
    assert.equal(await signedIn(app.session), true)
    for (const host of ['api1', 'api2', 'api3', 'api4']) await standin.setHost(host, 'normal')
    await waitFor(() => standin.log.some((e) => e.path.endsWith('users/me') && e.status === 200), { what: 'users/me answered' })
    await sleep(500)
    assert.equal(await signedIn(app.session), true)
  })

  test('a sign-in link counts only after a browser sign-in was started', async (t) => {
    await standin.reset()
    const app = await x.openApp(t)
    const early = issue()
    const sendLink = async (tokens) => {
      const second = x.launch(t, { profile: app.profile, args: [`velm://auth?access=${tokens.accessToken}&refresh=${tokens.refreshToken}`] })
      const { code } = await second.exited
      assert.equal(code, 0, second.stderr)
    }
    await sendLink(early)

    await clickText(app.session, 'p', 'Вы также можете использовать другие методы авторизации')
    await clickText(app.session, 'button', 'через браузер')
    await clickText(app.session, 'button', 'Авторизоваться через браузер')
    await waitFor(() => app.profile.opened().length > 0, { what: 'the browser to be opened' })
    assert.deepEqual(app.profile.opened(), [`${standin.sites.shortSite}/auth/goapp`])
    assert.equal(await signedIn(app.session), false, 'the early link was ignored')

    const late = issue()
    await sendLink(late)
    await waitHome(app.session)
    const bearers = standin.log.map((e) => e.headers.authorization).filter(Boolean)
    assert.ok(bearers.includes(`Bearer ${late.accessToken}`))
    assert.ok(!bearers.includes(`Bearer ${early.accessToken}`), 'the early tokens were never used')
  })
})

function issue() {
  const accessToken = `acc-link-${Math.random().toString(36).slice(2)}`
  const refreshToken = `ref-link-${Math.random().toString(36).slice(2)}`
  standin.state.accounts.access.add(accessToken)
  standin.state.accounts.refresh.add(refreshToken)
  return { accessToken, refreshToken }
}

// Several runs of the program on one profile: every run is closed before the
// profile goes, so no late cache write races its removal.
function sharedProfile(t) {
  const profile = new Profile()
  const apps = []
  t.after(async () => {
    for (const app of apps) await app.close()
    profile.remove()
  })
  return {
    async open() {
      const { DrivenApp } = await import('./harness.mjs')
      const app = await DrivenApp.open(x.display, { profile })
      apps.push(app)
      return app
    },
  }
}

describe('signed in', () => {
  let app
  const cleanups = []
  before(async () => {
    await standin.reset()
    app = await x.openApp({ after: (fn) => cleanups.push(fn) })
    await passwordSignIn(app.session)
    await waitHome(app.session)
  })
  after(async () => {
    for (const fn of cleanups) await fn()
  })

  const handshakes = () => standin.appSocket.log.handshakes.filter((h) => h.accepted)

  test('the app socket carries the sign-in and is reopened after a drop, not after a close', async () => {
    await waitFor(() => handshakes().length === 1 && standin.appSocket.open === 1, { what: 'the app socket' })
    const { headers } = handshakes()[0]
    const me = standin.log.find((e) => e.method === 'GET' && e.path.endsWith('users/me'))
    assert.equal(headers.authorization, me.headers.authorization)
    assert.match(headers.authorization, /^Bearer acc-/)
    assert.ok(headers['velmora-from'], 'velmora-from is sent')
    assert.equal(headers['velmora-from'], me.headers['velmora-from'])

    const dropped = Date.now()
    standin.appSocket.drop()
    await waitFor(() => handshakes().length === 2, { what: 'the reopened socket', timeoutMs: 10_000 })
    const delay = handshakes()[1].time - dropped
    assert.ok(delay >= 2_500 && delay <= 6_000, `reopened after ${delay} ms`)

    await waitFor(() => standin.appSocket.open === 1, { what: 'the socket open again' })
    standin.appSocket.close(1000, 'bye')
    await sleep(5_000)
    assert.equal(handshakes().length, 2, 'no reconnect after the server closed')
  })

  test('back and forward move through the pages', async () => {
    const active = () => app.session.execute("return document.querySelector('.navigation-button.active p')?.textContent ?? null")
    const go = async (css, text, want) => {
      await clickText(app.session, css, text)
      await waitFor(async () => (await active()) === want, { what: `page ${want}` })
    }
    await go('.navigation-button', 'searchПоиск', 'Поиск')
    await go('.navigation-button', 'bookmarkБиблиотека', 'Библиотека')
    for (const [title, want] of [['Назад', 'Поиск'], ['Вперёд', 'Библиотека'], ['Назад', 'Поиск'], ['Назад', 'Главная']]) {
      await press(app.session, await app.session.find(`.titlebar-button[title="${title}"]`))
      await waitFor(async () => (await active()) === want, { what: `${title} to ${want}` })
    }
    await press(app.session, await app.session.find('.titlebar-button[title="Главная"]'))
    await waitHome(app.session)
  })

  test('the title bar maximises and restores, and the rows follow the width', async () => {
    const { display, window } = app
    const rowLength = () => app.session.execute(
      // The fullest block: a short answer cannot fill two rows.
      `const block = [...document.querySelectorAll('.index-block-content')].sort((a, b) => b.children.length - a.children.length)[0];
       const tops = [...block.children].map((e) => e.getBoundingClientRect().top);
       return [tops.length, tops.filter((top) => top === tops[0]).length]`,
    )
    assert.deepEqual(await rowLength(), [6, 3])
    const toggle = async (want) => {
      await press(app.session, await app.session.find('.titlebar-button[title="Развернуть"]'))
      await waitFor(async () => (await display.isMaximized(window)) === want, { what: `maximised = ${want}` })
    }
    await toggle(true)
    assert.deepEqual([(await display.geometry(window)).width, (await display.geometry(window)).height], [1600, 1000])
    await waitFor(async () => {
      const [count, row] = await rowLength()
      return row === 4 && count > 4 && count <= 8
    }, { what: 'rows of four, two at most' }).catch(async (error) => {
      error.message += ` (seen ${JSON.stringify(await rowLength())} at ${await app.session.execute('return innerWidth')} px)`
      throw error
    })
    await toggle(false)
    await waitFor(async () => JSON.stringify(await rowLength()) === '[6,3]', { what: 'two rows of three' })
  })

  test('the theme cycles on the home page', async (t) => {
    mkdirSync(SHOTS, { recursive: true })
    for (const [label, theme] of [['Темная', 'theme-dark'], ['Прозрачная', 'theme-transparent'], ['Светлая', 'theme-light'], ['Темная', 'theme-dark']]) {
      await waitFor(async () => (await app.session.execute('return document.documentElement.className')) === theme, { what: theme })
      await sleep(300)
      await saveWindowShot(app.display, app.window, join(SHOTS, `client-home-${theme}.png`))
      await clickText(app.session, '.index-top-block-buttons button', label)
    }
    t.diagnostic(`screenshots in ${SHOTS}`)
  })

  test('minimise hides the window', async () => {
    await press(app.session, await app.session.find('.titlebar-button[title="Свернуть"]'))
    await waitFor(async () => (await app.display.netState(app.window)).has('_NET_WM_STATE_HIDDEN'), { what: 'the window to be minimised' })
    await app.display.xdotool('windowactivate', app.window)
    await waitFor(async () => !(await app.display.netState(app.window)).has('_NET_WM_STATE_HIDDEN'), { what: 'the window back' })
  })
})

test('the theme survives a restart and sign-out returns to the login page', async (t) => {
  await standin.reset()
  const runs = sharedProfile(t)
  let app = await runs.open()
  await passwordSignIn(app.session)
  await waitHome(app.session)
  await clickText(app.session, '.index-top-block-buttons button', 'Темная')
  await clickText(app.session, '.index-top-block-buttons button', 'Прозрачная')
  await waitFor(async () => (await app.session.execute('return document.documentElement.className')) === 'theme-light', { what: 'the light theme' })
  await sleep(500)
  await app.close()

  app = await runs.open()
  await waitHome(app.session)
  assert.equal(await app.session.execute('return document.documentElement.className'), 'theme-light')
  await byText(app.session, '.index-top-block-buttons button', 'Светлая')

  await pressInBar(app.session, '.nav-user-exit[title="Выйти"]')
  await waitFor(() => app.session.find('input[placeholder="Пароль"]'), { what: 'the login page' })
  assert.equal(await signedIn(app.session), false)
  mkdirSync(SHOTS, { recursive: true })
  await saveWindowShot(app.display, app.window, join(SHOTS, 'client-login-after-sign-out.png'))

  // Closing from the title bar ends the program; the window may go away
  // before the click's script returns.
  await press(app.session, await app.session.find('.titlebar-button[title="Закрыть"]')).catch(() => {})
  await waitFor(() => {
    try {
      process.kill(app.pid, 0)
      return false
    } catch {
      return true
    }
  }, { what: 'the program to end' })
})
