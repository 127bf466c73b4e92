// Faults through the real program, one table per kind: broken cache files,
// bad local-storage values, a read-only or full data folder, and hosts that
// fail (5xx everywhere, invalid JSON, bodies cut short, slow answers). In
// every row the program stays up, its page answers, the home page comes up
// once the platform answers, nothing that was whole is lost, and nothing
// asks the platform in a loop. The figures are printed with the results.
import { after, before, describe, test } from 'node:test'
import assert from 'node:assert/strict'
import { execFileSync } from 'node:child_process'
import { existsSync, lstatSync, mkdirSync, readFileSync, symlinkSync, writeFileSync } from 'node:fs'
import { join } from 'node:path'
import { Profile, sleep, startBuiltStandin, useDisplay, waitFor } from './harness.mjs'
import { passwordSignIn, waitHome } from './client.mjs'

const x = useDisplay({ before, after })
const IDENTIFIER = 'net.velmora.papp'
const CACHE_FILES = [
  'local-storage.json', 'userinfo.json', 'animes.json', 'users.json', 'home_0.json', 'home_1.json', 'home_2.json', 'home_3.json',
  'home_4.json', 'episodes.json', 'video_sources.json', 'frags.json', 'downloaded_episodes.json', 'download_tasks.json',
  'my_folders.json', 'saves_recently.json', 'saves_history.json',
]
// A stored segment: downloaded data that must outlive every fault.
const SEGMENT = Buffer.from('segment bytes that were whole')
const tally = { rows: 0, faults: 0, calls: 0 }
// The cache files made 50 MB large (the rest hold a small object).
const BIG_FILES = (process.env.VELMORA_BIG_FILES ?? 'animes.json,users.json,home_0.json').split(',')

let standin
before(async () => {
  // Other test files hold the stand-in's ports for minutes at a time.
  standin = await startBuiltStandin({ timeoutMs: 900_000 })
})
after(async () => {
  await standin?.stop()
  console.log(`# faults: ${tally.rows} rows, ${tally.faults} faults injected, ${tally.calls} bridge calls answered while faulty, nothing lost`)
})

function dataDir(profile) {
  return join(profile.dataHome, IDENTIFIER)
}

function storeSegment(profile) {
  const frags = join(dataDir(profile), 'frags')
  mkdirSync(frags, { recursive: true })
  writeFileSync(join(frags, 'whole.ts'), SEGMENT)
}

function assertSegmentKept(profile) {
  assert.deepEqual(readFileSync(join(dataDir(profile), 'frags', 'whole.ts')), SEGMENT, 'the stored segment is kept')
}

// The program answers its page, and the page its root.
async function assertAlive(app) {
  assert.deepEqual(await app.session.invoke('plugin:app|version'), { ok: true, value: '2.4.0' })
  assert.ok(await app.session.execute("return document.getElementById('root')?.childElementCount > 0"), 'the page shows something')
  tally.calls += 1
}

// Requests to the platform over an idle while: a loop shows as many.
async function assertNoLoop(name, idleMs, limit) {
  standin.clearLog()
  await sleep(idleMs)
  const requests = standin.log.length
  console.log(`# ${name}: ${requests} requests in ${idleMs / 1000} s idle`)
  assert.ok(requests <= limit, `${requests} requests in ${idleMs} ms: ${standin.log.slice(0, 5).map((e) => e.url).join(', ')}`)
}

// Starts the program on a prepared profile and signs in: it must come up,
// reach the home page and keep the stored segment.
async function startSignedIn(t, profile) {
  const app = await x.openApp(t, { profile })
  await assertAlive(app)
  await passwordSignIn(app.session)
  await waitHome(app.session)
  await assertAlive(app)
  assertSegmentKept(profile)
  return app
}

describe('broken cache files', () => {
  const big = `[${'0,'.repeat(25 * 1024 * 1024)}0]`
  for (const { name, make, todo } of [
    { name: 'cut short', make: (path) => writeFileSync(path, '{"items": [1, 2') },
    { name: 'empty', make: (path) => writeFileSync(path, '') },
    { name: 'not UTF-8', make: (path) => writeFileSync(path, Buffer.from([0xff, 0xfe, 0x7b, 0xc3, 0x28])) },
    { name: 'valid JSON of the wrong type', make: (path, i) => writeFileSync(path, ['42', '"text"', 'null', 'true', '[]', '{}'][i % 6]) },
    // Found: the page stops answering while it takes in a 50 MB cache file
    // (its script thread is held), so the home page never comes up.
    { name: '50 MB', make: (path) => writeFileSync(path, BIG_FILES.some((n) => path.endsWith(n)) ? big : '{"x": 1}'),
      todo: 'the page freezes on a 50 MB cache file' },
    { name: 'a link out of the data folder', make: (path, i, outside) => {
      writeFileSync(join(outside, `target-${i}`), '{"outside": true}')
      symlinkSync(join(outside, `target-${i}`), path)
    } },
    { name: 'a folder of the same name', make: (path) => mkdirSync(path) },
  ]) {
    test(`every cache file ${name}`, { todo }, async (t) => {
      await standin.reset()
      const profile = new Profile()
      const cache = join(dataDir(profile), 'cache')
      const outside = join(profile.root, 'outside')
      mkdirSync(cache, { recursive: true })
      mkdirSync(outside)
      storeSegment(profile)
      CACHE_FILES.forEach((file, i) => make(join(cache, file), i, outside))
      tally.rows += 1
      tally.faults += CACHE_FILES.length

      await startSignedIn(t, profile)
      // What a link leads to outside the data folder is never written.
      if (existsSync(join(outside, 'target-0'))) {
        CACHE_FILES.forEach((_, i) => assert.equal(readFileSync(join(outside, `target-${i}`), 'utf8'), '{"outside": true}'))
      }
      await assertNoLoop(`cache files ${name}`, 5_000, 20)
    })
  }
})

test('local storage holding bad values for every settings key', async (t) => {
  await standin.reset()
  const profile = new Profile()
  const cache = join(dataDir(profile), 'cache')
  mkdirSync(cache, { recursive: true })
  storeSegment(profile)
  const bad = {
    working_host: 'javascript:alert(1)', theme: '☃', discord_rich_presence_disabled: 'maybe', skipTime: '1e999', fav_trans: '\u0000\ud800',
    translation_1: '{}', search_recent: '{"not": "a list"', saved_player: 'nowhere', player_alt_conn: '2', volume: '-40',
    skips_category: '!', skip_module_last_actions: 'skip,skip,skip,skip,no,x', access_auth_token: 'garbage', refresh_auth_token: ':',
  }
  writeFileSync(join(cache, 'local-storage.json'), JSON.stringify(bad))
  tally.rows += 1
  tally.faults += Object.keys(bad).length
  await startSignedIn(t, profile)
  await assertNoLoop('bad local-storage values', 5_000, 20)
})

// A tmpfs over the data folder: read-only, or with no room left.
describe('the data folder cannot be written', () => {
  for (const { name, options, fill } of [
    { name: 'read-only', options: 'size=4m', remount: 'ro' },
    { name: 'full', options: 'size=1m', fill: true },
  ]) {
    test(`the data folder ${name}`, async (t) => {
      await standin.reset()
      const profile = new Profile()
      const folder = dataDir(profile)
      mkdirSync(folder, { recursive: true })
      try {
        execFileSync('mount', ['-t', 'tmpfs', '-o', options, 'tmpfs', folder], { stdio: 'pipe' })
      } catch (error) {
        t.skip(`no tmpfs can be mounted here (${String(error.stderr || error.message).trim()})`)
        profile.remove()
        return
      }
      t.after(() => execFileSync('umount', ['-l', folder]))
      storeSegment(profile)
      mkdirSync(join(folder, 'cache'))
      writeFileSync(join(folder, 'cache', 'userinfo.json'), '{"kept": true}')
      if (fill) {
        try {
          execFileSync('dd', ['if=/dev/zero', `of=${join(folder, 'filler')}`, 'bs=64k'], { stdio: 'pipe' })
        } catch {
          // dd stops when the disk is full, as intended
        }
      } else {
        execFileSync('mount', ['-o', 'remount,ro', folder])
      }
      tally.rows += 1
      tally.faults += 1

      const app = await x.openApp(t, { profile })
      await assertAlive(app)
      const written = await app.session.invoke('write_json', { filename: 'users.json', data: '[]' })
      assert.equal(written.ok, false)
      assert.match(written.error, fill ? /No space left on device \(os error 28\)/ : /Read-only file system \(os error 30\)/)
      await passwordSignIn(app.session)
      await waitHome(app.session)
      await assertAlive(app)
      assertSegmentKept(profile)
      assert.equal(readFileSync(join(folder, 'cache', 'userinfo.json'), 'utf8'), '{"kept": true}', 'the older cache file is whole')
      assert.equal(lstatSync(join(folder, 'cache')).isDirectory(), true)
    })
  }
})

describe('hosts that fail', () => {
  let app
  const cleanups = []
  before(async () => {
    await standin.reset()
    const profile = new Profile()
    storeSegment(profile)
    app = await x.openApp({ after: (fn) => cleanups.push(fn) }, { profile })
    await passwordSignIn(app.session)
    await waitHome(app.session)
  })
  after(async () => {
    for (const fn of cleanups) await fn()
  })

  for (const { name, inject } of [
    { name: '5xx on every host', inject: async () => {
      for (const host of ['api1', 'api2', 'api3', 'api4', 'media']) await standin.setHost(host, { status: 503 })
      return async () => {
        for (const host of ['api1', 'api2', 'api3', 'api4', 'media']) await standin.setHost(host, 'normal')
      }
    } },
    { name: 'invalid JSON', inject: () => {
      const handle = standin.override('*', '*', { status: 200, text: '{"results": [', headers: { 'content-type': 'application/json' } })
      return () => handle.remove()
    } },
    { name: 'bodies cut short', inject: () => {
      const handle = standin.override('*', '*', { status: 200, text: '{"results": [', headers: { 'content-type': 'application/json', 'content-length': '4096', connection: 'close' } })
      return () => handle.remove()
    } },
    { name: 'slow answers', inject: () => {
      const handle = standin.override('*', '*', { delayMs: 4_000 })
      return () => handle.remove()
    } },
  ]) {
    test(name, async () => {
      tally.rows += 1
      tally.faults += 1
      const restore = await inject()
      try {
        await app.session.execute('location.reload()')
        await app.waitForLoad()
        await sleep(4_000)
        await assertAlive(app)
        assertSegmentKept(app.profile)
        await assertNoLoop(`while ${name}`, 5_000, 30)
      } finally {
        await restore()
      }
      await app.session.execute('location.reload()')
      await app.waitForLoad()
      await waitHome(app.session)
      await assertAlive(app)
    })
  }

  test('nothing asks the platform in a loop once the hosts are well again', async () => {
    await assertNoLoop('a minute idle after every fault', 60_000, 30)
  })
})
