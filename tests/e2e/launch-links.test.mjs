// A link that starts the program, or that a later start hands over while the
// page still loads, opens its page once: at once when signed in, after the
// sign-in when not.
import { after, before, test } from 'node:test'
import assert from 'node:assert/strict'
import { existsSync, rmSync } from 'node:fs'
import { tmpdir } from 'node:os'
import { join } from 'node:path'
import { DrivenApp, LaunchedApp, Profile, saveWindowShot, sleep, useBuiltStandin, useDisplay, waitFor } from './harness.mjs'
import { USER, pointerSignIn, storeState, waitHome } from './client.mjs'

const x = useDisplay({ before, after })
const SHOTS = process.env.VELMORA_SHOTS || join(tmpdir(), 'velmora-e2e-shots')
const LINK = 'velm://anime?id=2'
// Long enough for a second handling to have shown up.
const SETTLE_MS = 3_000

const standin = useBuiltStandin({ before, after }, { shots: SHOTS })

// A profile signed in by an earlier run, removed when the test ends.
async function signedInProfile(t) {
  const profile = new Profile()
  t.after(() => profile.remove())
  const app = await DrivenApp.open(x.display, { profile })
  try {
    await signIn(app.session)
    await waitHome(app.session)
  } finally {
    await app.close()
  }
  return profile
}

const signIn = (session) => pointerSignIn(session)

// The title's page opens once: one request for its saves, and the page shows title 2.
async function opensTitleOnce(app, name) {
  const common = async () => (await storeState(app.session)).common.common
  await waitFor(async () => {
    const state = await common()
    return state.currentPage === 'anime' && state.pageProps?.id === 2
  }, { what: 'the page of title 2', timeoutMs: 30_000 })
  await waitFor(() => standin.log.some((e) => e.path.endsWith('episodes/saves/anime/2')), { what: 'the title\'s request' })
  await sleep(SETTLE_MS)
  const asked = standin.log.filter((e) => e.method === 'GET' && e.path.endsWith('episodes/saves/anime/2'))
  assert.equal(asked.length, 1, 'title 2 is opened once')
  const state = await common()
  assert.equal(state.currentPage, 'anime')
  assert.equal(state.userInfo?.username, USER, 'signed in, the page shown')
  assert.equal(state.pagesHistory.filter((entry) => entry.page === 'anime').length, 1)
  await saveWindowShot(app.display, app.window, join(SHOTS, `launch-link-${name}-dark.png`))
}

test('a program started with a link while signed in opens the title once', async (t) => {
  await standin.reset()
  const signedIn = await signedInProfile(t)
  standin.clearLog()
  const app = await x.openApp(t, { profile: signedIn, args: [LINK] })
  await opensTitleOnce(app, 'signed-in')
})

test('a program started with a link while signed out opens the title once after the sign-in', async (t) => {
  await standin.reset()
  const app = await x.openApp(t, { args: [LINK] })
  await waitFor(() => app.session.find('input[placeholder="Пароль"]'), { what: 'the login page' })
  await sleep(SETTLE_MS)
  assert.equal(standin.log.some((e) => e.path.endsWith('episodes/saves/anime/2')), false, 'nothing of the title before the sign-in')
  await signIn(app.session)
  await opensTitleOnce(app, 'signed-out')
})

test('a link handed over while the page still loads opens the title once', async (t) => {
  await standin.reset()
  const signedIn = await signedInProfile(t)
  standin.clearLog()
  const socket = join(signedIn.runtimeDir, 'net.velmora.papp-sim')
  // A socket a stopped run left would look like a listening first instance.
  rmSync(socket, { force: true })
  let handed
  // Hand the link over as soon as the first instance listens for later ones, before its page is up.
  const handOver = (async () => {
    await waitFor(() => existsSync(socket), { what: 'the first instance', intervalMs: 20, timeoutMs: 60_000 })
    const later = new LaunchedApp(x.display, { profile: signedIn, args: [LINK] })
    handed = await later.exited
  })()
  const app = await x.openApp(t, { profile: signedIn })
  await handOver
  assert.deepEqual(handed, { code: 0, signal: null })
  await opensTitleOnce(app, 'during-load')
})
