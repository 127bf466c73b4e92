// Driving the client's pages through WebDriver: finding by text, pressing,
// typing, and the password sign-in that leads to the home page.
import { spawn } from 'node:child_process'
import { DrivenApp, Profile, startBuiltStandin, waitFor } from './harness.mjs'
import { ELEMENT_KEY, KEY, elementOrigin, pointer } from './webdriver.mjs'

export const USER = 'tester'
export const PASSWORD = 'correct horse'
export const BLOCKS = ['Сейчас смотрят', 'Доступно в 4К', 'Онгоинги', 'Доступно в 2К', 'Лучшее']

export async function byText(session, css, text) {
  const found = await session.execute(
    `const el = [...document.querySelectorAll(arguments[0])].find((e) => e.textContent.trim() === arguments[1]); return el || null`,
    [css, text],
  )
  if (!found) throw new Error(`no ${css} reading "${text}"`)
  return found[ELEMENT_KEY]
}

// A press as the user makes it, with the pointer at the element's centre
// (pointerPress): what lies over the control there takes the press instead.
// A control out of view or under the title bar is scrolled to the middle first, as the user would.
async function scrolledTo(session, element) {
  if (element) {
    await session.execute(`const control = arguments[0], r = control.getBoundingClientRect()
      const hit = document.elementFromPoint(r.left + r.width / 2, r.top + r.height / 2)
      if (!hit || !control.contains(hit)) control.scrollIntoView({ block: 'center', inline: 'nearest' })`, [{ [ELEMENT_KEY]: element }])
  }
  return element
}

export function press(session, element) {
  return pointerPress(session, () => scrolledTo(session, element))
}

export async function clickText(session, css, text) {
  const find = async () => scrolledTo(session, await byText(session, css, text).catch(() => null))
  await waitFor(find, { what: `${css} "${text}"` })
  await pointerPress(session, find)
}

// A press where the user would make it: the pointer at the element's centre.
// `find` names the control afresh each try, as the page may draw it anew.
export async function pointerPress(session, find) {
  // The window may still be taking its size: press once the centre is in view and stays put.
  let last = ''
  let inBar = false
  await waitFor(async () => {
    const element = await find()
    if (!element) return false
    const control = [{ [ELEMENT_KEY]: element }]
    // Only a control the user can reach: what the page finds at its centre is it or inside it.
    const at = await session.execute(`const control = arguments[0], r = control.getBoundingClientRect(), x = r.left + r.width / 2, y = r.top + r.height / 2
      if (!(r.width > 0 && r.height > 0 && x > 0 && y > 0 && x < innerWidth && y < innerHeight)) return 'out of view'
      const hit = document.elementFromPoint(x, y)
      if (!hit || !control.contains(hit)) return 'covered by ' + (hit ? hit.tagName.toLowerCase() + '.' + [...hit.classList].join('.') : 'nothing')
      return Math.round(x) + ',' + Math.round(y) + (control.closest('.navigation') ? ' in the bar' : '')`, control)
    const settled = at === last
    last = at
    if (!/^\d/.test(at)) throw new Error(`the control is ${at}`)
    if (!settled) return false
    inBar = at.endsWith(' in the bar')
    // WebDriver may take the new size a frame after the page does, and then
    // presses where the control was: such a press went elsewhere, so press again.
    // Judged as the press lands: the control may be drawn anew right after it.
    await session.execute(`const control = arguments[0], press = (window.__press ?? 0) + 1
      window.__press = press
      window.__pressed = false
      addEventListener('pointerdown', (e) => { if (window.__press === press) window.__pressed = control.contains(e.target) }, { capture: true, once: true })`,
    control)
    // Judged between down and up: the release may open a message box, which
    // any later command would dismiss.
    try {
      await session.perform([pointer('mouse', [{ origin: elementOrigin(element), x: 0, y: 0 }, { down: 0 }])])
    } catch (error) {
      if (error.error === 'move target out of bounds' || error.error === 'stale element reference') return false
      throw error
    }
    const landed = await session.execute('return window.__pressed')
    await session.perform([pointer('mouse', [{ up: 0 }])]).catch((error) => {
      if (error.error !== 'unexpected alert open') throw error
    })
    return landed
  }, { what: 'the control in view', intervalMs: 100, timeoutMs: 30_000 })
  // Having chosen in the navigation bar, the pointer moves on to the page, and the bar folds off it.
  if (inBar) {
    const [width, height] = await session.execute('return [innerWidth, innerHeight]')
    await session.perform([pointer('mouse', [{ x: width - 20, y: height - 20 }])])
  }
}

// A full-window layer (a menu's close layer) is pressed where the user sees it:
// beside what it holds, at the first inset corner the page finds it at.
export async function pressLayer(session, css) {
  const at = await waitFor(() => session.execute(`const layer = document.querySelector(arguments[0])
    const corners = [[40, innerHeight - 40], [innerWidth - 40, innerHeight - 40], [innerWidth - 40, 80]]
    return layer && corners.find(([x, y]) => layer.contains(document.elementFromPoint(x, y))) || null`, [css]),
  { what: `a free place on ${css}` })
  await session.perform([pointer('mouse', [{ x: at[0], y: at[1] }, { down: 0 }, { up: 0 }])])
}

// A script click, for the one row whose control the user cannot reach yet (see its caller).
export function pressByScript(session, element) {
  return session.execute('arguments[0].click()', [{ [ELEMENT_KEY]: element }])
}

// The navigation bar draws its user block (profile, settings, exit) only while
// the pointer is over it: the pointer goes onto the bar first, as the user's does.
export async function pressInBar(session, css) {
  const first = await waitFor(() => session.execute("return document.querySelector('.navigation-button')"), { what: 'the navigation bar' })
  await session.perform([pointer('mouse', [{ origin: elementOrigin(first[ELEMENT_KEY]), x: 0, y: 0 }])])
  await pointerPress(session, async () => (await session.execute('return document.querySelector(arguments[0])', [css]))?.[ELEMENT_KEY])
}

// The element of `css` whose text, or whose label paragraph's text, reads `text`.
export async function pressText(session, css, text) {
  const find = async () => {
    const found = await session.execute(
      `return [...document.querySelectorAll(arguments[0])].find((e) =>
         e.textContent.trim() === arguments[1] || [...e.querySelectorAll('p')].some((p) => p.textContent === arguments[1])) || null`,
      [css, text])
    return found ? Object.values(found)[0] : null
  }
  await waitFor(find, { what: `${css} "${text}"` })
  await pointerPress(session, find)
}

// The login form opens with an animation once the logo has beaten; a press before it ends may go astray.
export const loginFormOpen = (session) => waitFor(() => session.execute(`const form = document.querySelector('.auth_container_2')
  return !!form && !!document.querySelector('input[placeholder="Пароль"]') && form.getAnimations().every((a) => a.playState === 'finished')`),
{ what: 'the login form' })

// The password sign-in as a user makes it: both texts typed over what the
// fields hold (a failed load of the user keeps them), "Продолжить" pressed.
export async function pointerSignIn(session, user = USER, password = PASSWORD) {
  await loginFormOpen(session)
  await fill(session, await session.find('input[placeholder="Имя пользователя"]'), user)
  await fill(session, await session.find('input[placeholder="Пароль"]'), password)
  await pressText(session, 'button', 'Продолжить')
}

export async function type(session, placeholder, text) {
  const input = await session.find(`input[placeholder="${placeholder}"]`)
  await session.call('POST', `/element/${input}/value`, { text })
}

// Titles of the cards under each block title, in page order.
export const shownBlocks = (session) => session.execute(
  `const out = {};
   let current = null;
   for (const el of document.querySelectorAll('.index-block > *')) {
     if (el.classList.contains('index-page-block-title')) { current = el.textContent.trim(); out[current] = [] }
     else if (current && el.classList.contains('index-block-content'))
       out[current] = [...el.querySelectorAll('.index-block-content-element-info-title')].map((e) => e.textContent);
   }
   return out`,
)

export async function waitHome(session, timeoutMs = 20_000) {
  return waitFor(async () => {
    const blocks = await shownBlocks(session)
    return BLOCKS.every((title) => blocks[title]?.length > 0) ? blocks : null
  }, { what: 'the home page with its cards', timeoutMs })
}

export async function passwordSignIn(session, user = USER, password = PASSWORD) {
  await waitFor(() => session.find('input[placeholder="Пароль"]'), { what: 'the login form' })
  await type(session, 'Имя пользователя', user)
  await type(session, 'Пароль', password)
  await clickText(session, 'button', 'Продолжить')
}

// The page's store, reached through React's root fiber, so a test can open a
// page with its parameters the way the pages that lead there do. The script
// leaves it in `store`.
export const STORE_LOOKUP = `
  const root = document.getElementById('root');
  const key = Object.keys(root).find((k) => k.startsWith('__reactContainer$'));
  let fiber = root[key], store;
  for (let depth = 0; fiber && !store && depth < 50; depth++, fiber = fiber.child) store = fiber.memoizedProps?.store;
  if (!store) throw new Error('no store');`

export function storeDispatch(session, type, payload) {
  return session.execute(`${STORE_LOOKUP} store.dispatch({ type: arguments[0], payload: arguments[1] })`, [type, payload])
}

export function storeState(session) {
  return session.execute(`${STORE_LOOKUP} return store.getState()`)
}

const CLIPBOARD = `
import gi
gi.require_version('Gtk', '3.0')
from gi.repository import Gtk, Gdk
print(Gtk.Clipboard.get(Gdk.SELECTION_CLIPBOARD).wait_for_text() or '', end='')
`

/** The text on the display's clipboard (empty when none). */
export function readClipboard(display) {
  return display.tool('/usr/bin/python3', ['-c', CLIPBOARD])
}

// `xclip -i` forks a child that takes the selection some time after the
// first process exits, so the text is read back until it is there.
export async function writeClipboard(display, text) {
  await new Promise((resolve, reject) => {
    const child = spawn('xclip', ['-selection', 'clipboard', '-i'], {
      env: { PATH: process.env.PATH, DISPLAY: display.name },
      stdio: ['pipe', 'ignore', 'ignore'],
    })
    child.once('error', reject)
    child.stdin.once('error', reject)
    child.once('exit', resolve)
    child.stdin.end(text)
  })
  await waitFor(async () => (await readClipboard(display)) === text, { what: 'the clipboard to hold the text' })
}

/**
 * Opens a page the way a navigation does: through the home page, then the
 * page's anime and parameters, then the switch. Waits until it is shown.
 */
// `settle: false` for a page that opens a dialog at once: a script run while a dialog is open
// dismisses it, so nothing may poll the page until the dialog is answered.
export async function openPage(session, page, { anime, props, settle = true } = {}) {
  const current = async () => (await storeState(session)).common.common.currentPage
  await storeDispatch(session, 'common/setPage', { page: 'index' })
  await waitFor(async () => (await current()) === 'index', { what: 'the home page' })
  if (anime !== undefined) await storeDispatch(session, 'common/setCurrentAnime', anime)
  if (props !== undefined) await storeDispatch(session, 'common/setPageProps', props)
  await storeDispatch(session, 'common/setPage', { page })
  if (settle) await waitFor(async () => (await current()) === page, { what: `the page ${page}` })
}

/** The stand-in with its streams made and one program run signed in on the home page; `stop()` ends all. */
/** `prepare` gets the profile before the program starts, to put files into its folders; `standin` starts the stand-in. */
export async function startSignedIn(display, { prepare, standin: startStandin = startBuiltStandin } = {}) {
  const standin = await startStandin()
  const profile = new Profile()
  prepare?.(profile)
  let app
  const stop = async () => {
    await app?.close()
    profile.remove()
    await standin.stop()
  }
  try {
    await standin.streams.prepare()
    app = await DrivenApp.open(display, { profile })
    await passwordSignIn(app.session)
    await waitHome(app.session)
  } catch (error) {
    await stop()
    throw error
  }
  return { standin, profile, app, session: app.session, stop }
}

// WebDriver's clear fires no input event, so React would keep the old text:
// select all with keys, then type over the selection (or delete it). An
// emptied seconds field shows 80 again, so typing must replace, not follow.
export async function fill(session, element, text) {
  await session.call('POST', `/element/${element}/value`, { text: `${KEY.control}a${KEY.null}` })
  await session.call('POST', `/element/${element}/value`, { text: text === '' ? KEY.backspace : text })
}

// The page's modal message, read and accepted on purpose: any other command would dismiss it.
export async function acceptAlert(session) {
  const text = await waitFor(() => session.call('GET', '/alert/text').catch(() => null), { what: 'the message box' })
  await session.call('POST', '/alert/accept', {})
  return text
}

/** The own player's video element as the page sees it, or null. */
export function playerVideo(session) {
  return session.execute(`const v = document.querySelector('video.video_container_video');
    return v ? { time: v.currentTime, paused: v.paused, duration: v.duration, volume: v.volume, ended: v.ended, seeking: v.seeking,
      ready: v.readyState, buffered: [...Array(v.buffered.length).keys()].map((i) => [v.buffered.start(i), v.buffered.end(i)]) } : null`)
}

/** Waits until the own player plays past `above` seconds; a failure tells the video's state and the player's message. */
export async function waitPlaying(session, what, { above = 0.5, timeoutMs = 30_000 } = {}) {
  let last
  try {
    return await waitFor(async () => {
      const v = (last = await playerVideo(session))
      return v && !v.paused && v.time > above ? v : null
    }, { what, timeoutMs })
  } catch (error) {
    error.message += ` (video ${JSON.stringify(last)}, message ${JSON.stringify((await storeState(session)).common.common.playerMessage)})`
    throw error
  }
}

// Colours read mid-transition are neither theme's: waits until every
// transition has ended (those of .3 s may take longer on a loaded machine).
// Each look comes after two frames, so a change made just before has had
// its transitions started.
export async function transitionsDone(session) {
  await waitFor(() => session.executeAsync(
    `const done = arguments[0];
     requestAnimationFrame(() => requestAnimationFrame(() =>
       done(document.getAnimations().every((a) => a.constructor.name !== 'CSSTransition' || a.playState === 'finished'))))`),
  { what: 'the transitions to end', timeoutMs: 10_000 })
}

// Sizes the program's window and waits until the page's viewport has that
// size; the composited renderer answers a resize with a new frame, which a
// loaded machine may give late.
export async function resizeWindow(app, [width, height]) {
  await app.display.xdotool('windowsize', app.window, width, height)
  await waitFor(async () => {
    const [w, h] = await app.session.execute('return [innerWidth, innerHeight]')
    return w === width && h === height
  }, { what: `the window at ${width} x ${height}`, timeoutMs: 20_000 })
}
