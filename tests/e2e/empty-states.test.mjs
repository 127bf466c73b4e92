// Pages whose data cannot come, through the real program against the
// stand-in: a new account's first run with the home lists, the friends and
// the title failing on every host. Each page says so in one line, and no
// count that is not known is drawn as empty; looked at in every theme.
import { after, before, test } from 'node:test'
import assert from 'node:assert/strict'
import { mkdirSync } from 'node:fs'
import { tmpdir } from 'node:os'
import { join } from 'node:path'
import { DrivenApp, Profile, saveWindowShot, sleep, startBuiltStandin, useDisplay, waitFor } from './harness.mjs'
import { byText, openPage, passwordSignIn, transitionsDone } from './client.mjs'
import { ELEMENT_KEY, elementOrigin, pointer } from './webdriver.mjs'

const x = useDisplay({ before, after })
const SHOTS = process.env.VELMORA_SHOTS ?? join(tmpdir(), 'velmora-e2e-shots')
const THEMES = ['theme-dark', 'theme-transparent', 'theme-light']

let standin
let profile
let app
before(async () => {
  standin = await startBuiltStandin()
  profile = new Profile()
})
after(async () => {
  await app?.close()
  profile?.remove()
  await standin?.stop()
})

test('with the lists failing on every host: home, friends and a title page each say so in one line, in every theme', async (t) => {
  for (const path of ['episodes/saves/popular', 'anime/filter', 'anime/ids', 'users/friends/my', 'users/friends/count/:name', 'users/friends/requests/received']) {
    standin.override('GET', path, { status: 503 })
  }
  app = await DrivenApp.open(x.display, { profile })
  const { session } = app
  await passwordSignIn(session)
  const text = () => session.execute('return document.body.innerText')
  const lines = () => session.execute("return [...document.querySelectorAll('.loader_text')].map((p) => p.textContent)")
  const spinners = () => session.execute("return document.querySelectorAll('.loader').length")
  mkdirSync(SHOTS, { recursive: true })
  const shot = async (name, theme) => {
    const path = join(SHOTS, `${name}-${theme}.png`)
    // A see-through window reaches the screen some frames after the page.
    await transitionsDone(session)
    await sleep(1500)
    await saveWindowShot(x.display, app.window, path)
    t.diagnostic(`screenshot ${path}`)
  }
  const home = async () => {
    await openPage(session, 'index')
    await waitFor(async () => (await lines()).includes('Не удалось загрузить подборки') && (await spinners()) === 0, { what: 'the home page settled', timeoutMs: 30_000 })
  }

  for (const theme of THEMES) {
    await home()
    await waitFor(async () => (await session.execute('return document.documentElement.className')) === theme, { what: theme })
    // No bare block titles, one line for them all; the header names no count it could not get.
    const titles = await session.execute("return [...document.querySelectorAll('.index-block > .index-page-block-title')].map((e) => e.textContent)")
    assert.deepEqual(titles, ['Главная'])
    assert.deepEqual(await lines(), ['Не удалось загрузить подборки'])
    assert.equal(await session.execute("return document.querySelector('.index-top-block-buttons button').textContent"), 'groupДрузья')
    await shot('empty-home', theme)

    await openPage(session, 'friends')
    await waitFor(async () => (await lines()).length === 2, { what: 'the friends lists settled', timeoutMs: 30_000 })
    assert.deepEqual(await lines(), ['Не удалось загрузить друзей', 'Не удалось загрузить заявки'])
    assert.ok(!(await text()).includes('()'), 'no empty count')
    await shot('empty-friends', theme)

    await openPage(session, 'anime', { props: { id: 3 } })
    await waitFor(async () => (await lines()).includes('Не удалось загрузить аниме'), { what: 'the title page line', timeoutMs: 30_000 })
    assert.equal(await spinners(), 0, 'no spinner promising a title')
    await shot('empty-title', theme)

    // The home page's own theme switch, pressed where it is drawn, to the next theme.
    await home()
    const button = await byText(session, '.index-top-block-buttons button', { 'theme-dark': 'Темная', 'theme-transparent': 'Прозрачная', 'theme-light': 'Светлая' }[theme])
    const hit = await session.execute(`const r = arguments[0].getBoundingClientRect(), found = document.elementFromPoint(r.left + r.width / 2, r.top + r.height / 2)
      return found === arguments[0] || arguments[0].contains(found)`, [{ [ELEMENT_KEY]: button }])
    assert.equal(hit, true, 'the theme button is what the pointer finds at its centre')
    await session.perform([pointer('p', [{ origin: elementOrigin(button), x: 0, y: 0 }, { down: 0 }, { up: 0 }])])
    await session.releaseActions()
  }
})
