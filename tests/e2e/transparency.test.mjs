// The see-through theme as the screen shows it: a coloured window lies behind
// the program; with a compositor it shows through the page's half-transparent
// background, without one the page is drawn over black, and in every case
// nothing of an earlier page stays on screen after a switch. Leaving the theme
// gives an opaque page again, as clean. Pixels are read from the X server.
import { after, before, describe, test } from 'node:test'
import assert from 'node:assert/strict'
import { dirname, join } from 'node:path'
import { PROGRAM, saveWindowShot, useBuiltStandin, useDisplay, waitFor } from './harness.mjs'
import { stopProcess } from './x11.mjs'
import { elementOrigin, pointer } from './webdriver.mjs'
import { byText, passwordSignIn, transitionsDone, waitHome } from './client.mjs'
import { BARE_RECTS, TEXT_RECTS, blend } from './paint.mjs'

const x = useDisplay({ before, after })
const SHOTS = join(dirname(PROGRAM), 'e2e-shots')
const BACKDROP = [230, 20, 20]
const BLACK = [0, 0, 0]
// Per channel: the compositor's and the page's rounding, nothing more.
const TOLERANCE = 10
const THEME_BUTTON = '.index-top-block-buttons button'

// Presses an element with the pointer at its centre, then parks the pointer
// over the page's bottom right, where nothing reacts to it. Callers wait for
// what the press does, which shows it landed.
async function pointerClick(session, element) {
  await session.perform([pointer('mouse', [{ origin: elementOrigin(element), x: 0, y: 0 }, { down: 0 }, { up: 0 }])])
  const [width, height] = await session.execute('return [innerWidth, innerHeight]')
  await session.perform([pointer('mouse', [{ x: width - 20, y: height - 20 }])])
  await session.releaseActions()
}

const rootClass = (session) => session.execute('return document.documentElement.className')

async function pressTheme(session, label, theme) {
  await pointerClick(session, await waitFor(() => byText(session, THEME_BUTTON, label), { what: `the theme button "${label}"` }))
  await waitFor(async () => (await rootClass(session)) === theme, { what: `the ${theme} theme` })
}

async function goTo(session, button, label) {
  await pointerClick(session, await waitFor(() => byText(session, '.navigation-button', button), { what: `the ${label} button` }))
  await waitFor(() => session.execute("return document.querySelector('.navigation-button.active p')?.textContent === arguments[0]", [label]), { what: `the ${label} page` })
  await transitionsDone(session)
}

// The pixels of a viewport rectangle that differ from `want` by more than the tolerance.
async function offPixels(app, rect, want) {
  const g = await app.display.geometry(app.window)
  const shot = await app.display.pixels(g.x + rect.x, g.y + rect.y, rect.width, rect.height)
  const off = []
  for (let py = 0; py < rect.height; py++) {
    for (let px = 0; px < rect.width; px++) {
      const seen = shot.at(px, py)
      if (seen.some((v, i) => Math.abs(v - want[i]) > TOLERANCE)) off.push({ at: [rect.x + px, rect.y + py], seen })
    }
  }
  return off
}

// From home, full of text, to search, which leaves much of that space bare:
// each such place shows the page's background blended over what lies behind
// the window, and nothing of the text that was there. Answers the bare places.
async function switchLeavesNoGhost(app, behind, shot) {
  const { session } = app
  await transitionsDone(session)
  const homeText = await session.execute(TEXT_RECTS, [8])
  assert.ok(homeText.length > 10, `text on the home page: ${homeText.length}`)
  await saveWindowShot(app.display, app.window, join(SHOTS, `${shot}-home.png`))

  await goTo(session, 'searchПоиск', 'Поиск')
  const bare = await waitFor(async () => {
    const rects = await session.execute(BARE_RECTS, [homeText])
    return rects.length > 0 ? rects : null
  }, { what: 'a place where home had text and search draws nothing' })
  let failures = []
  await waitFor(async () => {
    failures = []
    for (const rect of bare.slice(0, 6)) {
      const want = blend(rect.layers, behind).map(Math.round)
      const off = await offPixels(app, rect, want)
      if (off.length) failures.push(`${rect.width} x ${rect.height} at ${rect.x}, ${rect.y}: ${off.length} pixels off ${JSON.stringify(want)}, e.g. ${JSON.stringify(off.slice(0, 3))}`)
    }
    return failures.length === 0
  }, { what: 'the bare places to show the blend', timeoutMs: 5_000 }).catch(() => {})
  await saveWindowShot(app.display, app.window, join(SHOTS, `${shot}-search${failures.length ? '-failed' : ''}.png`))
  assert.deepEqual(failures, [])
  return bare
}

describe('the transparent theme on screen', () => {
  const standin = useBuiltStandin({ before, after }, { shots: SHOTS })

  for (const { compositor, behind } of [
    { compositor: null, behind: BLACK },
    { compositor: 'xcompmgr', behind: BACKDROP },
    { compositor: 'picom', behind: BACKDROP },
  ]) {
    test(`${compositor ?? 'without a compositor'}: the page blends over ${compositor ? 'the window behind' : 'black'} and leaves no ghost, nor does the opaque theme after it`, async (t) => {
      await standin.reset()
      const backdrop = await x.display.startBackdrop(BACKDROP)
      t.after(() => stopProcess(backdrop))
      if (compositor) {
        const manager = await x.display.startCompositor(compositor)
        t.after(() => stopProcess(manager))
      }
      const app = await x.openApp(t)
      const { session } = app
      await passwordSignIn(session)
      await waitHome(session)
      const name = `transparent-${compositor ?? 'none'}`

      // The first press of the theme button gives the transparent theme.
      await pressTheme(session, 'Темная', 'theme-transparent')
      const bare = await switchLeavesNoGhost(app, behind, name)
      // The blend really took the window behind into account.
      if (compositor) assert.ok(blend(bare[0].layers, behind)[0] - blend(bare[0].layers, BLACK)[0] > 20, 'the backdrop shows')

      // The next press gives the light theme: opaque, so nothing of the
      // backdrop and nothing of the see-through frames shows any more.
      await goTo(session, 'homeГлавная', 'Главная')
      await pressTheme(session, 'Прозрачная', 'theme-light')
      const opaque = await switchLeavesNoGhost(app, behind, `${name}-then-light`)
      assert.deepEqual(blend(opaque[0].layers, behind), blend(opaque[0].layers, BLACK), 'the light page is opaque')
    })
  }
})
