// The frames a plainly started program shows from the moment its window can
// be read until it settles, in each theme: a signed-in profile is given the
// theme by pressing the home page's theme button, the program is closed and
// started again as a user starts it, and every distinct frame is kept as a
// PNG with its time from the map, its number of colours and its main colour
// (RGBA where the window has alpha). A fresh profile (the sign-in page) too.
// An empty window is a first frame of one colour other than the page's; a
// see-through one a frame whose alpha is 0.
//
//   node bench/first_frames_bench.mjs <program built for the stand-in> <folder for the frames>
import { mkdirSync, rmSync } from 'node:fs'
import { join } from 'node:path'
import { Display, DrivenApp, LaunchedApp, Profile, sleep, startBuiltStandin, waitFor } from '../tests/e2e/harness.mjs'
import { pointerPress, pointerSignIn, waitHome } from '../tests/e2e/client.mjs'
import { startPaintWatch } from './paint_watch.mjs'

const [program, folder] = process.argv.slice(2)
if (!program || !folder) {
  console.error('usage: node bench/first_frames_bench.mjs <program> <folder for the frames>')
  process.exit(2)
}
const LABELS = { dark: 'Темная', transparent: 'Прозрачная', light: 'Светлая' }

async function themedProfile(display, theme) {
  const profile = new Profile()
  const app = await DrivenApp.open(display, { binary: program, profile })
  try {
    await pointerSignIn(app.session)
    await waitHome(app.session, 30_000)
    // The button names the theme in use; each press takes the next.
    const label = () => app.session.execute(`const b = [...document.querySelectorAll('.index-top-block-buttons button')].find((e) => ${JSON.stringify(Object.values(LABELS))}.includes(e.textContent.trim())); return b ? b.textContent.trim() : null`)
    for (let i = 0; i < 3 && (await label()) !== LABELS[theme]; i++) {
      const was = await label()
      await pointerPress(app.session, async () => {
        const found = await app.session.execute(`return [...document.querySelectorAll('.index-top-block-buttons button')].find((e) => e.textContent.trim() === arguments[0]) || null`, [was])
        return found ? Object.values(found)[0] : null
      })
      await waitFor(async () => (await label()) !== was, { what: 'the next theme' })
    }
    // The stored theme reaches the disk a moment after.
    await sleep(2_000)
  } finally {
    await app.close()
  }
  return profile
}

async function framesOf(display, profile, name, slug) {
  const dir = join(folder, slug)
  rmSync(dir, { recursive: true, force: true })
  mkdirSync(dir, { recursive: true })
  const watch = await startPaintWatch(display)
  const app = new LaunchedApp(display, { binary: program, profile })
  try {
    const window = await waitFor(async () => (await display.windowsOf(app.pid))[0], { what: 'the window', intervalMs: 5 })
    const seen = await watch.watch(window, dir)
    console.log(`${name}: first readable grab, then ${seen.frames.length} distinct frames; painted ${(seen.paint - seen.mapped).toFixed(0)} ms after it, settled ${((seen.settled ?? NaN) - seen.mapped).toFixed(0)} ms after it`)
    for (const f of seen.frames) {
      console.log(`  +${String((f.at - seen.mapped).toFixed(0)).padStart(5)} ms  ${String(f.colours).padStart(4)} colours, main ${JSON.stringify(f.main)} over ${(f.mainShare * 100).toFixed(0)} %  ${f.file ?? ''}`)
    }
  } finally {
    await watch.stop()
    await app.stop()
  }
}

// The program's helpers may still be writing the profile for a moment after it quit.
async function removeProfile(profile) {
  for (let i = 0; ; i++) {
    try {
      return profile.remove()
    } catch (error) {
      if (i >= 20) throw error
      await sleep(250)
    }
  }
}

const display = await Display.start()
const standin = await startBuiltStandin()
try {
  await standin.streams.prepare()
  const fresh = new Profile()
  await framesOf(display, fresh, 'fresh profile (sign-in page)', 'fresh')
  await removeProfile(fresh)
  for (const theme of Object.keys(LABELS)) {
    const profile = await themedProfile(display, theme)
    await framesOf(display, profile, `signed in, theme ${theme}`, `theme-${theme}`)
    await removeProfile(profile)
  }
} finally {
  await standin.stop()
  await display.stop()
}
