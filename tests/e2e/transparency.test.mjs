// The see-through theme as the screen shows it: a coloured window lies behind
// the program; with a compositor it shows through the page's half-transparent
// background, without one the page is drawn over black, and in every case
// nothing of an earlier page stays on screen after a switch. Pixels are read
// from the X server.
import { after, before, describe, test } from 'node:test'
import assert from 'node:assert/strict'
import { mkdirSync } from 'node:fs'
import { dirname, join } from 'node:path'
import { PROGRAM, saveWindowShot, startBuiltStandin, useDisplay, waitFor } from './harness.mjs'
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

// Presses an element with the pointer at its centre, then parks the pointer
// over the page's bottom right, where nothing reacts to it.
async function pointerClick(session, element) {
  await session.perform([pointer('mouse', [{ origin: elementOrigin(element), x: 0, y: 0 }, { down: 0 }, { up: 0 }])])
  const [width, height] = await session.execute('return [innerWidth, innerHeight]')
  await session.perform([pointer('mouse', [{ x: width - 20, y: height - 20 }])])
  await session.releaseActions()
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

describe('the transparent theme on screen', () => {
  let standin
  before(async () => {
    standin = await startBuiltStandin()
  })
  after(async () => {
    await standin?.stop()
  })

  for (const { compositor, behind } of [
    { compositor: null, behind: BLACK },
    { compositor: 'xcompmgr', behind: BACKDROP },
    { compositor: 'picom', behind: BACKDROP },
  ]) {
    test(`${compositor ?? 'without a compositor'}: the page blends over ${compositor ? 'the window behind' : 'black'} and leaves no ghost`, async (t) => {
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

      // The first press of the theme button gives the transparent theme.
      await pointerClick(session, await waitFor(() => byText(session, '.index-top-block-buttons button', 'Темная'), { what: 'the theme button' }))
      await waitFor(async () => (await session.execute('return document.documentElement.className')) === 'theme-transparent', { what: 'the transparent theme' })
      await transitionsDone(session)

      // Home is full of text; the search page leaves much of that space bare.
      const homeText = await session.execute(TEXT_RECTS, [8])
      assert.ok(homeText.length > 10, `text on the home page: ${homeText.length}`)
      const name = compositor ?? 'none'
      mkdirSync(SHOTS, { recursive: true })
      await saveWindowShot(app.display, app.window, join(SHOTS, `transparent-${name}-home.png`))

      await pointerClick(session, await byText(session, '.navigation-button', 'searchПоиск'))
      await waitFor(() => session.execute("return document.querySelector('.navigation-button.active p')?.textContent === 'Поиск'"), { what: 'the search page' })
      await transitionsDone(session)
      const bare = await waitFor(async () => {
        const rects = await session.execute(BARE_RECTS, [homeText])
        return rects.length > 0 ? rects : null
      }, { what: 'a place where home had text and search draws nothing' })

      // Each such place shows the page's background blended over what lies
      // behind the window, and nothing of the text that was there.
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
      if (failures.length) await saveWindowShot(app.display, app.window, join(SHOTS, `transparent-${name}-search-failed.png`))
      assert.deepEqual(failures, [])
      await saveWindowShot(app.display, app.window, join(SHOTS, `transparent-${name}-search.png`))
      // The blend really took the window behind into account.
      if (compositor) assert.ok(blend(bare[0].layers, behind)[0] - blend(bare[0].layers, BLACK)[0] > 20, 'the backdrop shows')
    })
  }
})
