// Faults through the real program, one table per kind: broken cache files,
// bad local-storage values, a read-only or full data folder, and hosts that
// fail (5xx everywhere, invalid JSON, bodies cut short or cut off mid-body,
// slow answers). In every row the program stays up, its page answers, the
// home page comes up once the platform answers, nothing that was whole is
// lost, nothing asks the platform in a loop, and each failure reaches the page
// as its own text: the bridge's answer, the page's console line, the login
// page's error line. The figures are printed with the results.
import { after, before, describe, test } from 'node:test'
import assert from 'node:assert/strict'
import { execFileSync } from 'node:child_process'
import { existsSync, lstatSync, mkdirSync, readFileSync, statSync, symlinkSync, writeFileSync } from 'node:fs'
import { join } from 'node:path'
import { Profile, sleep, startBuiltStandin, useDisplay, waitFor } from './harness.mjs'
import { passwordSignIn, pressInBar, waitHome } from './client.mjs'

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
const BIG_FILES = (process.env.VELMORA_BIG_FILES ?? 'animes.json,users.json,home_0.json,local-storage.json').split(',')
// A home block's file of 4 MiB: past the 1 MiB that the shell stores and
// reads for that file (and the page takes in), below the other files' limit.
const LARGE_HOME_FILE = 'home_1.json'
const LOGIN_ERROR = 'Ошибка авторизации. Проверьте данные'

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

// The page's console lines from the moment this runs (kept in the page).
const RECORD_CONSOLE = `
  if (!window.__faultLines) {
    window.__faultLines = []
    for (const level of ['log', 'warn', 'error']) {
      const write = console[level].bind(console)
      console[level] = (...args) => {
        window.__faultLines.push(args.map(String).join(' '))
        write(...args)
      }
    }
  }`

const consoleLines = (app) => app.session.execute('return window.__faultLines ?? []')

// Waits until every expected line (a text, or a pattern) has been written.
async function assertConsoleShows(app, expected) {
  if (expected.length === 0) return
  const missing = (lines) => expected.filter((want) => !lines.some((line) => (want instanceof RegExp ? want.test(line) : line === want)))
  await waitFor(async () => missing(await consoleLines(app)).length === 0, { what: `the console lines ${expected.join(' | ')}`, timeoutMs: 20_000 })
    .catch(async (error) => {
      error.message += `\nmissing: ${missing(await consoleLines(app)).join(' | ')}\nseen: ${[...new Set(await consoleLines(app))].slice(0, 30).join(' | ')}`
      throw error
    })
}

// What the page gets from `read_json` for a file: the error, or the text
// (its length alone when it is long).
function readAnswer(app, filename) {
  return app.session.executeAsync(
    `const done = arguments[arguments.length - 1]
     window.__shell.invoke('read_json', { filename: arguments[0] }).then(
       (text) => done(text.length > 1000 ? { ok: true, length: text.length } : { ok: true, text }),
       (error) => done({ ok: false, error: String(error) }))`,
    [filename],
  )
}

// Starts the program on a prepared profile and signs in: it must come up,
// reach the home page and keep the stored segment. `beforeSignIn` runs on
// the login page, before the page reads its cache files.
async function startSignedIn(t, profile, beforeSignIn = async () => {}) {
  const app = await x.openApp(t, { profile })
  await assertAlive(app)
  await app.session.execute(RECORD_CONSOLE)
  await beforeSignIn(app)
  await passwordSignIn(app.session)
  await waitHome(app.session)
  await assertAlive(app)
  assertSegmentKept(profile)
  return app
}

describe('broken cache files', () => {
  const big = `[${'0,'.repeat(25 * 1024 * 1024)}0]`
  const largeHome = `[${'0,'.repeat(2 * 1024 * 1024)}0]`
  const parseFailure = /^Ошибка загрузки: JSON Parse error: /
  // `answer(file, i)` is what `read_json` gives the page for each file,
  // `lines` what the page writes to its console once it has read them.
  for (const { name, make, answer, lines, check } of [
    { name: 'cut short', make: (path) => writeFileSync(path, '{"items": [1, 2'),
      answer: () => ({ ok: true, text: '{"items": [1, 2' }), lines: [parseFailure] },
    { name: 'empty', make: (path) => writeFileSync(path, ''), answer: () => ({ ok: true, text: '' }), lines: [parseFailure] },
    { name: 'not UTF-8', make: (path) => writeFileSync(path, Buffer.from([0xff, 0xfe, 0x7b, 0xc3, 0x28])),
      answer: () => ({ ok: false, error: 'stream did not contain valid UTF-8' }),
      lines: ['Ошибка загрузки: stream did not contain valid UTF-8'] },
    { name: 'valid JSON of the wrong type', make: (path, i) => writeFileSync(path, ['42', '"text"', 'null', 'true', '[]', '{}'][i % 6]),
      answer: (_, i) => ({ ok: true, text: ['42', '"text"', 'null', 'true', '[]', '{}'][i % 6] }), lines: [] },
    // The shell refuses files past their limit unread: 16 MiB, and 1 MiB for
    // a home block's file.
    { name: '50 MB', make: (path) => {
      const file = path.slice(path.lastIndexOf('/') + 1)
      writeFileSync(path, BIG_FILES.includes(file) ? big : file === LARGE_HOME_FILE ? largeHome : '{"x": 1}')
    },
    answer: (file) => (BIG_FILES.includes(file) || file === LARGE_HOME_FILE ? { ok: false, error: 'File too large (os error 27)' }
      : { ok: true, text: '{"x": 1}' }),
    lines: ['Ошибка загрузки: File too large (os error 27)'],
    check: (cache) => {
      // Each big file is as it was, or written anew whole, as a broken one is.
      for (const file of BIG_FILES) {
        const path = join(cache, file)
        if (statSync(path).size !== big.length) assert.doesNotThrow(() => JSON.parse(readFileSync(path, 'utf8')), `${file} is whole`)
      }
    } },
    { name: 'a link out of the data folder', make: (path, i, outside) => {
      writeFileSync(join(outside, `target-${i}`), '{"outside": true}')
      symlinkSync(join(outside, `target-${i}`), path)
    }, answer: () => ({ ok: true, text: '{"outside": true}' }), lines: [] },
    { name: 'a folder of the same name', make: (path) => mkdirSync(path), answer: () => ({ ok: false, error: 'Is a directory (os error 21)' }),
      lines: ['Ошибка загрузки: Is a directory (os error 21)', 'Ошибка сохранения: Is a directory (os error 21)'] },
  ]) {
    test(`every cache file ${name}`, async (t) => {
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

      const app = await startSignedIn(t, profile, async (app) => {
        for (const [i, file] of CACHE_FILES.entries()) assert.deepEqual(await readAnswer(app, file), answer(file, i), file)
      })
      await assertConsoleShows(app, lines)
      // What a link leads to outside the data folder is never written.
      if (existsSync(join(outside, 'target-0'))) {
        CACHE_FILES.forEach((_, i) => assert.equal(readFileSync(join(outside, `target-${i}`), 'utf8'), '{"outside": true}'))
      }
      check?.(cache)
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
    skips_category: '!', skip_module_last_actions: 'skip,skip,skip,skip,no,x', accessauth_token: 'garbage', refreshauth_token: ':', refreshTimeauth_token: 'never',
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

      const failure = fill ? 'No space left on device (os error 28)' : 'Read-only file system (os error 30)'
      const app = await startSignedIn(t, profile, async (app) => {
        assert.deepEqual(await app.session.invoke('write_json', { filename: 'users.json', data: '[]' }), { ok: false, error: failure })
      })
      await assertConsoleShows(app, [`Ошибка сохранения: ${failure}`])
      assertSegmentKept(profile)
      assert.equal(readFileSync(join(folder, 'cache', 'userinfo.json'), 'utf8'), '{"kept": true}', 'the older cache file is whole')
      assert.equal(lstatSync(join(folder, 'cache')).isDirectory(), true)
    })
  }
})

describe('hosts that fail', () => {
  const API = ['api1', 'api2', 'api3', 'api4']
  const segmentUrl = () => `${standin.hosts.media.origin}/dl/faults/1x4/seg0.ts`
  const download = (filename) => app.session.invoke('download_file_from_url', { relativePath: 'frags', filename, url: segmentUrl() })
  const SHORT_BODY = '{"results": ['
  const CUT_BODY = `{"accessToken": "${'a'.repeat(4096)}"}`
  const CUT_AFTER = 1024
  const missing = (bytes) => `Ошибка чтения тела: transfer closed with ${bytes} bytes remaining to read`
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

  const signedIn = () => app.session.execute("return (localStorage.getItem('refreshauth_token') ?? '').split(':')[0] !== ''")
  const homeAgain = async () => {
    await app.session.execute('location.reload()')
    await app.waitForLoad()
    if (!(await signedIn())) await passwordSignIn(app.session)
    await waitHome(app.session)
    await assertAlive(app)
  }
  const onLoginPage = async () => Boolean(await app.session.execute(`return document.querySelector('input[placeholder="Пароль"]')`))
  const signOut = async () => {
    await pressInBar(app.session, '.nav-user-exit[title="Выйти"]')
    await waitFor(onLoginPage, { what: 'the login page' })
  }
  const loginState = () => app.session.execute(`return {
    error: [...document.querySelectorAll('p')].some((p) => p.textContent === arguments[0]),
    busy: Boolean(document.querySelector('.auth_container .loader')),
    fields: [...document.querySelectorAll('input[name="username"]')].map((input) => input.value),
  }`, [LOGIN_ERROR])

  // `download` is what the bridge answers for a segment download: a failure
  // is stored over the segment that is whole (which must stay), a success
  // under a name of its own. `signIn` is what a password sign-in shows:
  // the error line, nothing (an answer without tokens), or the home page.
  for (const { name, inject, download: expected, signIn } of [
    { name: '5xx on every host', inject: async () => {
      for (const host of [...API, 'media']) await standin.setHost(host, { status: 503 })
      return async () => {
        for (const host of [...API, 'media']) await standin.setHost(host, 'normal')
      }
    }, download: () => `Ошибка HTTP: HTTP status 503 Service Unavailable for URL ${segmentUrl()}`, signIn: 'refused' },
    { name: 'invalid JSON', inject: () => {
      const handle = standin.override('*', '*', { status: 200, text: '{"results": [', headers: { 'content-type': 'application/json' } })
      return () => handle.remove()
    }, download: null, signIn: 'ignored' },
    // A body shorter than its length, then a closed connection: the web view
    // takes what came as the whole answer (no tokens in it), the download
    // command reports the missing bytes.
    { name: 'bodies cut short', inject: () => {
      const handle = standin.override('*', '*', { status: 200, text: SHORT_BODY, hosts: [...API, 'media'],
        headers: { 'content-type': 'application/json', 'content-length': '4096', connection: 'close' } })
      return () => handle.remove()
    }, download: () => missing(4096 - SHORT_BODY.length), signIn: 'ignored' },
    // Part of the body, then the connection destroyed without a TLS close:
    // no answer at all, on every host in turn.
    { name: 'connections dropped mid-body', inject: () => {
      const handle = standin.override('*', '*', { status: 200, text: CUT_BODY, cutAfter: CUT_AFTER, hosts: [...API, 'media'],
        headers: { 'content-type': 'application/json' } })
      return () => handle.remove()
    }, download: () => missing(CUT_BODY.length - CUT_AFTER), signIn: 'refused' },
    { name: 'slow answers', inject: () => {
      const handle = standin.override('*', '*', { delayMs: 4_000, hosts: [...API, 'media'] })
      return () => handle.remove()
    }, download: null, signIn: 'home' },
  ]) {
    test(name, async () => {
      // An earlier row that failed half-way may have left the page signed out.
      if (!(await signedIn())) await homeAgain()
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

        const want = expected?.()
        const got = await download(want ? 'whole.ts' : 'fresh.ts')
        tally.calls += 1
        if (want) assert.deepEqual(got, { ok: false, error: want })
        else assert.equal(got.ok, true, JSON.stringify(got))
        console.log(`# ${name}: the download answered ${JSON.stringify(got)}`)
        assertSegmentKept(app.profile)

        await signOut()
        standin.clearLog()
        await passwordSignIn(app.session)
        if (signIn === 'home') {
          await waitHome(app.session, 60_000)
        } else if (signIn === 'refused') {
          await waitFor(async () => (await loginState()).error, { what: 'the sign-in error line', timeoutMs: 30_000 })
          assert.deepEqual(await loginState(), { error: true, busy: false, fields: ['', ''] })
        } else {
          await waitFor(() => standin.log.some((entry) => entry.path.endsWith('/app2/auth/login') && entry.status === 200), { what: 'the sign-in answer' })
          await waitFor(async () => !(await loginState()).busy, { what: 'the spinner to stop' })
          assert.equal((await loginState()).error, false, 'an answer without tokens shows nothing')
          assert.equal(await onLoginPage(), true)
        }
      } finally {
        await restore()
      }
      await homeAgain()
    })
  }

  test('nothing asks the platform in a loop once the hosts are well again', async () => {
    await assertNoLoop('a minute idle after every fault', 60_000, 30)
  })
})
