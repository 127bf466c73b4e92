// Every page in each theme at the start size and the smallest: nothing scrolls
// sideways, and text the stylesheet gives no colour of its own reads at 3:1 at
// least against what is painted behind it. A picture of each is kept with the
// build for a person to look at.
import { after, before, describe, test } from 'node:test'
import assert from 'node:assert/strict'
import { mkdirSync } from 'node:fs'
import { dirname, join } from 'node:path'
import { PROGRAM, saveWindowShot, startBuiltStandin, useDisplay, waitFor } from './harness.mjs'
import { byText, clickText, openPage, passwordSignIn, pressByScript, pressInBar, pressLayer, resizeWindow, storeDispatch, transitionsDone, type, waitHome } from './client.mjs'
import { LOW_CONTRAST, SIDEWAYS } from './paint.mjs'
import { keys } from './webdriver.mjs'
import { catalogue } from '../standin/routes/catalogue.mjs'

const x = useDisplay({ before, after })
const SHOTS = join(dirname(PROGRAM), 'e2e-shots', 'sweep')
// The user's choice: pages outside the themed set stay dark unless it is transparent.
const THEMES = ['dark', 'light', 'transparent']
const SIZES = [[1060, 700], [1024, 650]]
// Rows the design lets scroll sideways.
const SIDEWAYS_ROWS = ['.anime_watch_also_content', '.diag-choose-line']
// Rules that give the document's or the theme's text colour to text that has
// no colour of its own: such text is what the contrast check looks at.
const DEFAULT_COLOUR = [':root', '.profile-under-stats']
const LEAST_CONTRAST = 3
// Without a compositor the window is drawn over black.
const BEHIND = [0, 0, 0]

describe('every page in every theme and size', () => {
  let standin
  let app
  let session
  const cleanups = []
  before(async () => {
    standin = await startBuiltStandin()
    cleanups.push(() => standin.stop())
    await standin.streams.prepare()
    app = await x.openApp({ after: (fn) => cleanups.push(fn) })
    session = app.session
    await session.executeAsync('document.fonts.ready.then(() => arguments[0]())')
    mkdirSync(SHOTS, { recursive: true })
  })
  after(async () => {
    for (const fn of cleanups.reverse()) await fn()
  })

  const shows = (css, what = css, timeoutMs = 15_000) => waitFor(() => session.execute('return !!document.querySelector(arguments[0])', [css]), { what, timeoutMs })
  // The page as it stands, in each theme at each size; a choice that leaves
  // the page as another one did (a page that stays dark) is not looked at twice.
  async function sweep(name) {
    const failures = []
    for (const size of SIZES) {
      await resizeWindow(app, size)
      const shown = new Set()
      for (const theme of THEMES) {
        await storeDispatch(session, 'common/setTheme', theme)
        // The root's class and the stored choice are set together.
        await waitFor(async () => (await session.execute("return localStorage.getItem('theme')")) === theme, { what: `the ${theme} theme` })
        const rootClass = await session.execute('return document.documentElement.className')
        if (shown.has(rootClass)) continue
        shown.add(rootClass)
        await transitionsDone(session)
        const where = `${name} ${theme} ${size.join('x')}`
        for (const box of await session.execute(SIDEWAYS, [SIDEWAYS_ROWS])) failures.push(`${where}: scrolls sideways: ${box}`)
        for (const line of await session.execute(LOW_CONTRAST, [DEFAULT_COLOUR, LEAST_CONTRAST, BEHIND])) failures.push(`${where}: ${line}`)
        await saveWindowShot(app.display, app.window, join(SHOTS, `${name}-${theme}-${size.join('x')}.png`))
      }
    }
    await storeDispatch(session, 'common/setTheme', 'dark')
    return failures
  }

  const tabs = () => session.execute("return [...document.querySelectorAll('.page_tab')].map((t) => t.textContent)")
  async function eachTab(name) {
    const failures = []
    for (const [i, label] of (await tabs()).entries()) {
      await clickText(session, '.page_tab', label)
      await waitFor(async () => (await session.execute("return document.querySelector('.page_tab.active')?.textContent ?? null")) === label, { what: `the tab ${label}` })
      failures.push(...await sweep(`${name}-tab${i + 1}`))
    }
    return failures
  }

  test('the login page', async () => {
    await waitFor(() => session.execute("return getComputedStyle(document.querySelector('.auth_container_2')).maxHeight === '1000px'"), { what: 'the login form to open' })
    assert.deepEqual(await sweep('login'), [])
    await passwordSignIn(session)
    await waitHome(session)
  })

  test('the home page', async () => {
    assert.deepEqual(await sweep('home'), [])
  })

  test('the search page with results', async () => {
    await clickText(session, '.navigation-button', 'searchПоиск')
    await shows('input[placeholder="Что хочешь посмотреть?"]', 'the search field')
    await type(session, 'Что хочешь посмотреть?', 'а')
    await shows('.index-block-content-element-info-title', 'the results')
    assert.deepEqual(await sweep('search'), [])
  })

  test('the anime page with its episodes and the player choice', async () => {
    await openPage(session, 'anime', { props: { id: 2 } })
    await shows('.immersive-list-anime-page-episodes-episode', 'the episodes')
    const failures = await sweep('anime')
    await clickText(session, '.watch_button', 'Смотреть')
    await shows('.velui_var_title', 'the player choice')
    failures.push(...await sweep('player-choice'))
    assert.deepEqual(failures, [])
  })

  test('the player with its panels', async () => {
    const title = catalogue(standin.hosts.media.origin).find((a) => a.id === 2)
    await openPage(session, 'player', { anime: title, props: { id: 2 } })
    await waitFor(() => session.execute("const v = document.querySelector('video.video_container_video'); return !!v && !v.paused"), { what: 'the episode to play' })
    // Paused, the picture holds still between pictures and the run is quicker.
    await session.perform([keys('k', [{ down: ' ' }, { up: ' ' }])])
    await session.releaseActions()
    await waitFor(() => session.execute("return document.querySelector('video.video_container_video').paused"), { what: 'the pause' })
    const failures = await sweep('player')
    for (const [panel, open] of [
      ['settings', () => clickText(session, '.settings_button .material-symbols-rounded', 'settings')],
      // At the centre of "Качество" the page finds the menu's close layer, not the row (the row
      // may lie outside the panel's clip): a pointer press there would close the menu. Pressed by
      // script until the row is reachable.
      ['quality', async () => pressByScript(session, await byText(session, '.video_obj_content .button p', 'Качество'))],
      ['episodes', () => clickText(session, '.bottom_row_episodes_icon p', 'Сезоны и серии')],
      ['translations', () => clickText(session, '.bottom_row_episodes_icon p', 'Озвучки')],
    ]) {
      // An open menu's layer takes the press beside it and closes the menu, as for the user.
      if (panel === 'episodes' || panel === 'translations') {
        await pressLayer(session, '.video_obj_close')
        await waitFor(async () => !(await session.execute("return document.querySelector('.video_obj_close')")), { what: 'the menu to close' })
      }
      await open()
      await shows('.video_obj_content', `the ${panel} panel`)
      failures.push(...await sweep(`player-${panel}`))
    }
    assert.deepEqual(failures, [])
  })

  test('page "my" with each tab', async () => {
    await openPage(session, 'my')
    await shows('.page_tab.active', 'the tabs')
    assert.deepEqual(await eachTab('my'), [])
  })

  test('the friends page, a profile and the snake game', async () => {
    await openPage(session, 'friends')
    await shows('.friends-block-split-page', 'the friends page')
    await waitFor(() => session.execute("return document.querySelectorAll('.loader_circle').length === 0"), { what: 'the friends to load' })
    const failures = await sweep('friends')
    await pressInBar(session, '.nav-user')
    await shows('.profile-under-stats-el-left', 'the profile')
    failures.push(...await sweep('profile'))
    await clickText(session, '.profile-under-stats-el-left', 'Уровень')
    await shows('.snake-game .snake-field > .cell', 'the snake game')
    failures.push(...await sweep('snake'))
    assert.deepEqual(failures, [])
  })

  test('the settings page with each tab', async () => {
    await pressInBar(session, '.nav-user-settings')
    await shows('.settings-value-input', 'the settings page')
    assert.deepEqual(await eachTab('settings'), [])
    await byText(session, '.page_tab.active', 'Прочее')
  })
})
