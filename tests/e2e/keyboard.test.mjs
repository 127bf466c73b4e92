// The keyboard through the real program: Tab never lands on what cannot be
// seen, the focus ring shows for the keyboard only, the watch-together tabs
// are buttons, and the loading spinner sits below the title bar.
import { after, before, describe, test } from 'node:test'
import assert from 'node:assert/strict'
import { mkdirSync } from 'node:fs'
import { tmpdir } from 'node:os'
import { join } from 'node:path'
import { saveWindowShot, sleep, useDisplay, waitFor } from './harness.mjs'
import { openPage, startSignedIn, transitionsDone } from './client.mjs'
import { catalogue } from '../standin/routes/catalogue.mjs'

const x = useDisplay({ before, after })
const SHOTS = process.env.VELMORA_SHOTS ?? join(tmpdir(), 'velmora-e2e-shots')
const THEMES = ['theme-dark', 'theme-light', 'theme-transparent']
// The anime page's header, menu and the first of its episodes; a walk
// that never comes round still ends.
const MAX_TABS = 40

let run
let app
let session
before(async () => {
  mkdirSync(SHOTS, { recursive: true })
  run = await startSignedIn(await waitFor(() => x.display, { what: 'the display' }))
  ;({ app, session } = run)
  await app.display.xdotool('windowactivate', '--sync', app.window)
})
after(() => run?.stop())

// What has the focus, and whether the user can see it: its own and its
// ancestors' opacity and visibility, and the element at its centre.
const FOCUSED = `
  const el = document.activeElement;
  if (!el || el === document.body) return null;
  const r = el.getBoundingClientRect();
  const atCentre = document.elementFromPoint(r.left + r.width / 2, r.top + r.height / 2);
  return {
    text: (el.textContent || el.getAttribute('title') || el.className).trim().slice(0, 40),
    className: String(el.className),
    seen: el.checkVisibility({ checkOpacity: true, checkVisibilityCSS: true }) && r.width > 0 && r.height > 0,
    hit: !!atCentre && (el.contains(atCentre) || atCentre.contains(el)),
    inMenu: !!el.closest('.anime_more_button_menu'),
    place: Math.round(r.left) + ',' + Math.round(r.top + scrollY),
    ring: getComputedStyle(el).outlineStyle,
  };`
const focused = () => session.execute(FOCUSED)
const key = async (name) => {
  await app.display.xdotool('key', name)
  await sleep(120)
  return focused()
}

// Tab until the focus comes round to where it began or stays on the last
// element the page has; each stop on the way.
async function walk() {
  const stops = []
  const same = (a, b) => a && b && a.text === b.text && a.className === b.className && a.place === b.place
  for (let i = 0; i < MAX_TABS; i++) {
    const now = await key('Tab')
    if (stops.length && (same(now, stops[0]) || same(now, stops.at(-1)))) return stops
    if (now) stops.push(now)
  }
  return stops
}

// Moves the focus with `step` until `wanted` holds for it.
async function focusOn(wanted, step = 'shift+Tab') {
  let now = await focused()
  for (let i = 0; i < MAX_TABS && !(now && wanted(now)); i++) now = await key(step)
  assert.ok(now && wanted(now), `the focus is on ${now?.text}`)
  return now
}

const rootColor = (name) => session.execute('return getComputedStyle(document.documentElement).getPropertyValue(arguments[0]).trim()', [name])
const outlineColor = () => session.execute('return getComputedStyle(document.activeElement).outlineColor')
const setTheme = (name) => session.execute('document.documentElement.className = arguments[0]', [name])

async function pressAt(css, text) {
  const [px, py] = await session.execute(`const el = [...document.querySelectorAll(arguments[0])].find((e) => e.textContent.trim() === arguments[1]);
    const r = el.getBoundingClientRect(); return [Math.round(r.left + r.width / 2), Math.round(r.top + r.height / 2)]`, [css, text])
  const g = await app.display.geometry(app.window)
  await app.display.xdotool('mousemove', g.x + px, g.y + py)
  await sleep(150)
  await app.display.xdotool('click', 1)
  await sleep(300)
}

describe('the anime page by keyboard', () => {
  before(async () => {
    await openPage(session, 'anime', { props: { id: 8 } })
    await waitFor(async () => (await session.execute("return document.querySelector('.title-content-title')?.textContent")) === 'Ван-Пис', { what: 'the title page' })
    await transitionsDone(session)
  })

  test('Tab with the menu closed walks only what is shown, and never into the menu', async () => {
    const stops = await walk()
    const named = stops.map((s) => `${s.text} (${s.className})`)
    const runs = named.reduce((list, name) => (list.at(-1)?.[0] === name ? list.at(-1)[1]++ : list.push([name, 1]), list), [])
    console.log('Tab walk, menu closed:', runs.map(([name, n]) => (n > 1 ? `${name} x${n}` : name)).join(' | '))
    assert.ok(stops.length >= 5, `the walk stopped at ${stops.length} elements`)
    assert.deepEqual(stops.filter((s) => s.inMenu).map((s) => s.text), [])
    assert.deepEqual(stops.filter((s) => !s.seen || !s.hit).map((s) => s.text), [], 'every stop is shown and on top at its centre')
    assert.ok(stops.some((s) => s.className.includes('watch_button3')), 'the menu button itself is a stop')
  })

  test('Enter opens the menu, its entries take the focus and do what they say; closed again, Tab passes it', async () => {
    await focusOn((f) => f.className.includes('watch_button3'))
    await key('Return')
    await transitionsDone(session)
    const entries = [await key('Tab'), await key('Tab'), await key('Tab')]
    assert.deepEqual(entries.map((e) => [e.text, e.inMenu, e.seen, e.hit]), [
      ['Отслеживать', true, true, true],
      ['Добавить в папку', true, true, true],
      ['Смотреть вместе', true, true, true],
    ])
    await key('shift+Tab')
    await key('Return')
    await waitFor(async () => (await session.execute("return document.querySelector('.anime_more_button_menu').className")) === 'anime_more_button_menu folders', { what: 'the folder view' })
    // The pressed entry is gone with its view; Tab finds the new one.
    let back = await key('Tab')
    for (let i = 0; i < MAX_TABS && !back?.inMenu; i++) back = await key('Tab')
    assert.deepEqual([back.inMenu, back.seen, back.hit], [true, true, true], back.text)
    // Enter on a folder entry adds the title to that folder.
    const folder = back.text.replace(/^add/, '')
    assert.equal(back.text, `add${folder}`)
    await key('Return')
    await waitFor(async () => (await focused())?.text === `remove${folder}`, { what: `"${folder}" holding the title` })
    // Enter on the menu button closes it; the next stop lies past the menu.
    await focusOn((f) => f.className.includes('watch_button3'))
    await key('Return')
    await waitFor(async () => (await session.execute("return document.querySelector('.anime_more_button_menu').className")) === 'anime_more_button_menu hidden', { what: 'the menu closed' })
    const next = await key('Tab')
    assert.equal(next.inMenu, false, next.text)
    assert.equal(next.seen && next.hit, true, next.text)
  })

  test('the focus ring shows for Tab in each theme and not for a click', async () => {
    for (const theme of THEMES) {
      await setTheme(theme)
      await transitionsDone(session)
      await key('shift+Tab')
      const now = await key('Tab')
      assert.equal(now.ring, 'solid', `${theme}: ${now.text}`)
      // Buttons change every property over .3 s, the ring's colour too.
      await transitionsDone(session)
      const accent = await session.execute(
        'const probe = document.createElement("i"); probe.style.color = arguments[0]; document.body.append(probe); const c = getComputedStyle(probe).color; probe.remove(); return c',
        [await rootColor('--color-1')],
      )
      assert.equal(await outlineColor(), accent, theme)
      await saveWindowShot(app.display, app.window, join(SHOTS, `focus-ring-tab-${theme}.png`))
    }
    await setTheme('theme-dark')
    // A press with the pointer on a button draws no ring, though the button
    // may take the focus.
    await pressAt('.watch_button3', 'more_horiz')
    await transitionsDone(session)
    assert.equal(await session.execute("return document.querySelector('.anime_more_button_menu').className"), 'anime_more_button_menu menu')
    assert.deepEqual(await session.execute(`const b = document.querySelector('.watch_button3');
      return [document.querySelector(':focus-visible')?.className ?? null, getComputedStyle(b).outlineStyle]`), [null, 'none'])
    await saveWindowShot(app.display, app.window, join(SHOTS, 'focus-ring-click-theme-dark.png'))
    // A press beside the open menu closes it.
    const g = await app.display.geometry(app.window)
    await app.display.xdotool('mousemove', g.x + 700, g.y + 200)
    await app.display.xdotool('click', 1)
    await waitFor(async () => (await session.execute("return document.querySelector('.anime_more_button_menu').className")) === 'anime_more_button_menu hidden', { what: 'the menu closed' })
  })
})

describe('the watch-together tabs', () => {
  test('"Чат" and "Участники" are buttons of the button look, reached and switched by keyboard', async () => {
    const anime = catalogue(run.standin.hosts.media.origin).find((a) => a.id === 2)
    await openPage(session, 'watch-together', { anime, props: { id: 2, hubId: 'комната для клавиш' } })
    await waitFor(() => session.execute("return document.querySelectorAll('.wt_tabs_tab').length === 2"), { what: 'the tabs' })
    await transitionsDone(session)
    const tabs = await session.execute(`return [...document.querySelectorAll('.wt_tabs_tab')].map((t) => {
      const r = t.getBoundingClientRect(); const s = getComputedStyle(t);
      const atCentre = document.elementFromPoint(r.left + r.width / 2, r.top + r.height / 2);
      return { text: t.textContent, tag: t.tagName, padding: s.padding, radius: s.borderRadius, hit: atCentre === t, height: r.height };
    })`)
    assert.deepEqual(tabs.map((t) => [t.text, t.tag, t.padding, t.radius, t.hit]), [
      ['Чат', 'BUTTON', '10px 16px', '50px', true],
      ['Участники', 'BUTTON', '10px 16px', '50px', true],
    ])
    const now = await focusOn((f) => f.text === 'Участники', 'Tab')
    assert.equal(now.ring, 'solid')
    await key('Return')
    await waitFor(() => session.execute("return !!document.querySelector('.wt_menu_content.members')"), { what: 'the members tab' })
    for (const theme of THEMES) {
      await setTheme(theme)
      await transitionsDone(session)
      await saveWindowShot(app.display, app.window, join(SHOTS, `together-tabs-${theme}.png`))
    }
    await setTheme('theme-dark')
  })
})

describe('the loading page', () => {
  test('its spinner sits in the middle of the area below the title bar', async () => {
    await openPage(session, 'index')
    for (const size of [[1060, 700], [1600, 650]]) {
      await app.display.xdotool('windowsize', app.window, ...size)
      await waitFor(async () => {
        const [w, h] = await session.execute('return [innerWidth, innerHeight]')
        return w === size[0] && h === size[1]
      }, { what: `the window at ${size.join(' x ')}`, timeoutMs: 20_000 })
      // The spinner lives for half a second: an observer notes its box the moment it is drawn,
      // so a slow poll cannot miss it.
      await session.execute(`window.__spinner = null
        const seen = () => { const l = document.querySelector('.page > .loader'); if (!l) return false
          const r = l.getBoundingClientRect(); window.__spinner = [r.left + r.width / 2, r.top + r.height / 2, r.top]; return true }
        const watch = new MutationObserver(() => { if (seen()) watch.disconnect() })
        watch.observe(document.body, { childList: true, subtree: true })`)
      await pressAt('.navigation-button', 'bookmarkБиблиотека')
      const centre = await waitFor(() => session.execute('return window.__spinner'), { what: 'the loading spinner' })
      const [w, h] = size
      assert.ok(Math.abs(centre[0] - w / 2) <= 1 && Math.abs(centre[1] - (56 + (h - 56) / 2)) <= 1, `spinner at ${centre} in ${w} x ${h}`)
      assert.ok(centre[2] >= 56, 'clear of the title bar')
      await saveWindowShot(app.display, app.window, join(SHOTS, `loading-${w}x${h}.png`))
      await waitFor(async () => !(await session.execute("return !!document.querySelector('.page > .loader')")), { what: 'the page after the spinner' })
      await pressAt('.navigation-button', 'homeГлавная')
      await sleep(800)
    }
  })
})
