// The self-update through the real program: the check against the update
// host, the download's progress on the page's channel, the signature check
// and the hand-off to a signed installer that ends the program.
import { after, before, describe, test } from 'node:test'
import assert from 'node:assert/strict'
import { existsSync, readFileSync, readdirSync, statSync, writeFileSync } from 'node:fs'
import { randomBytes } from 'node:crypto'
import { createServer } from 'node:http'
import { dirname, join } from 'node:path'
import { PROGRAM, Profile, useDisplay, waitFor } from './harness.mjs'
import { MANIFEST, UpdateServer, Workshop, manifest } from './updateServer.mjs'

const x = useDisplay({ before, after })
// Stands in for the installer: writes its arguments to $VELMORA_ARGS_FILE.
const RECORDER = process.env.VELMORA_ARGS_RECORDER || join(dirname(PROGRAM), 'src/lib/updater/velmora_updater_args_recorder')

// Offers the package that `route` serves at `path`; answers the handle of
// the page's check.
async function offer(app, server, { path, signature, route }) {
  server.offer({ path, signature, route })
  const answer = await app.session.invoke('plugin:updater|check')
  assert.equal(answer.ok, true, answer.error)
  return answer.value.rid
}

// Starts the download from the page; its events and outcome collect in a
// page variable, read by downloadState().
function startDownload(app, rid) {
  return app.session.execute(`
    const run = { events: [], outcome: null };
    window.__update = run;
    const onEvent = window.__shell.channel((message) => run.events.push(message));
    window.__shell.invoke('plugin:updater|download_and_install', { rid: arguments[0], onEvent }).then(
      (value) => { run.outcome = { ok: true, value: value === undefined ? null : value } },
      (error) => { run.outcome = { ok: false, error: String(error) } });`, [rid])
}

function downloadState(app) {
  return app.session.execute('return window.__update')
}

// Opens the driven program with the recorder's output file in its
// environment, which the installer inherits.
async function openApp(t, options = {}) {
  const profile = new Profile()
  const argsFile = join(profile.root, 'installer-args.txt')
  const app = await x.openApp(t, { ...options, profile, env: { VELMORA_ARGS_FILE: argsFile } })
  return { app, argsFile }
}

function updaterFolders(profile) {
  // The program's TMPDIR is the profile's runtime folder.
  return readdirSync(profile.runtimeDir).filter((name) => name.startsWith('velmora-2.5.0-updater-'))
}

describe('update check and download from the page', () => {
  let server, workshop, app, argsFile
  const cleanups = []
  before(async () => {
    server = await UpdateServer.start()
    workshop = new Workshop()
    ;({ app, argsFile } = await openApp({ after: (fn) => cleanups.push(fn) }))
  })
  after(async () => {
    for (const fn of cleanups) await fn()
    await server?.close()
    workshop?.remove()
  })

  test('the check answers from the update host', async () => {
    const offered = manifest({ url: server.url('/p/a.bin'), signature: 'c2ln' })
    const cases = [
      { name: 'no update (204)', route: { status: 204 }, answer: { ok: true, value: null } },
      { name: 'manifest missing (404)', route: null, answer: { ok: false, error: 'Could not fetch a valid release JSON from the remote' } },
      { name: 'same version', route: { body: Buffer.from(JSON.stringify({ ...offered, version: '2.4.0' })) }, answer: { ok: true, value: null } },
    ]
    for (const { name, route, answer } of cases) {
      if (route) server.routes.set(MANIFEST, route)
      else server.routes.delete(MANIFEST)
      assert.deepEqual(await app.session.invoke('plugin:updater|check'), answer, name)
    }

    server.routes.set(MANIFEST, { body: Buffer.from(JSON.stringify(offered)) })
    // As text, since WebDriver's own JSON does not keep the members' order.
    const text = await app.session.executeAsync(`const done = arguments[0];
      window.__shell.invoke('plugin:updater|check').then((value) => done(JSON.stringify(value)), (error) => done(String(error)))`)
    const value = JSON.parse(text)
    assert.equal(typeof value.rid, 'number')
    assert.deepEqual(Object.keys(value), ['rid', 'currentVersion', 'version', 'date', 'body', 'rawJson'])
    assert.deepEqual({ ...value, rid: 0 }, { rid: 0, currentVersion: '2.4.0', version: '2.5.0', date: '2024-05-01T12:30:00Z', body: 'Исправления', rawJson: offered })

    const asked = server.requests.filter((request) => request.url === MANIFEST)
    assert.ok(asked.length >= cases.length + 1)
    for (const { headers } of asked) {
      assert.equal(headers.accept, 'application/json')
      assert.match(headers['user-agent'], /^[\w.-]+\/\d+\.\d+/)
    }
  })

  test('the download reports each piece on the page channel, then checks the package', async () => {
    // Signed, so the signature passes and the kind check speaks.
    const path = workshop.file(randomBytes(1000))
    const signature = workshop.sign(path)
    const body = readFileSync(path)
    const cases = [
      {
        name: 'length known, two pieces',
        route: { body, pieces: [600, 400] },
        events: (list) => assert.deepEqual(list, [
          { event: 'Started', data: { contentLength: 1000 } },
          { event: 'Progress', data: { chunkLength: 600 } },
          { event: 'Progress', data: { chunkLength: 400 } },
          { event: 'Finished' },
        ]),
      },
      {
        name: 'no length',
        route: { body, contentLength: false },
        events: (list) => {
          assert.deepEqual(list[0], { event: 'Started', data: { contentLength: null } })
          assert.deepEqual(list.at(-1), { event: 'Finished' })
          const pieces = list.slice(1, -1)
          assert.ok(pieces.every((e) => e.event === 'Progress'))
          assert.equal(pieces.reduce((sum, e) => sum + e.data.chunkLength, 0), 1000)
        },
      },
    ]
    for (const [index, { name, route, events }] of cases.entries()) {
      // The second piece waits until the page has seen the first, so the
      // two cannot arrive as one.
      let release
      const hold = new Promise((resolve) => (release = resolve))
      const rid = await offer(app, server, { path: `/p/random-${index}.bin`, signature, route: { ...route, hold } })
      await startDownload(app, rid)
      const run = await waitFor(async () => {
        const state = await downloadState(app)
        if (state.events.length >= 2) release()
        return state.outcome && state
      }, { what: `the download to end (${name})` })
      events(run.events)
      assert.deepEqual(run.outcome, { ok: false, error: 'invalid updater binary format' }, name)
    }
  })

  test('refused downloads and packages start nothing', async () => {
    const installer = readFileSync(RECORDER)
    const signed = workshop.file(installer)
    const signature = workshop.sign(signed)
    const changed = Buffer.from(installer)
    changed[changed.length - 1] ^= 0xff
    const byOther = workshop.file(installer)
    const otherSignature = workshop.sign(byOther, 'other')
    const whole = ['Started', 'Progress', 'Finished']
    const cases = [
      { name: 'not found', route: { status: 404 }, error: '`Download request failed with status: 404 Not Found`', events: [] },
      { name: 'server error', route: { status: 500, body: Buffer.from('boom') }, error: '`Download request failed with status: 500 Internal Server Error`', events: [] },
      { name: 'empty body', route: {}, error: 'The signature verification failed', events: ['Finished'] },
      { name: 'changed after signing', route: { body: changed }, error: 'The signature verification failed', events: whole },
      { name: 'signed with another key', route: { body: installer }, signature: otherSignature, error: 'The signature was created with a different key than the one provided', events: whole },
    ]
    for (const [index, { name, route, error, events, ...rest }] of cases.entries()) {
      const rid = await offer(app, server, { path: `/p/refused-${index}`, signature: rest.signature ?? signature, route })
      await startDownload(app, rid)
      const run = await waitFor(async () => {
        const state = await downloadState(app)
        return state.outcome && state
      }, { what: `the download to end (${name})` })
      assert.deepEqual(run.outcome, { ok: false, error }, name)
      assert.deepEqual(run.events.map((e) => e.event).filter((e, i, all) => all.indexOf(e) === i), events, name)
    }
    assert.deepEqual(await app.session.invoke('plugin:app|version'), { ok: true, value: '2.4.0' }, 'the program goes on')
    assert.equal(existsSync(argsFile), false, 'no installer ran')
    assert.deepEqual(updaterFolders(app.profile), [], 'nothing was written')
  })

  test('a package address that is not https is never fetched', async () => {
    // A signed installer waits on plain http: anyone on the way could serve it.
    const installer = readFileSync(RECORDER)
    const signature = workshop.sign(workshop.file(installer))
    const plainRequests = []
    const plain = createServer((req, res) => {
      plainRequests.push(req.url)
      res.end(installer)
    })
    await new Promise((resolve) => plain.listen(0, '127.0.0.1', resolve))
    cleanups.push(() => new Promise((resolve) => plain.close(resolve)))
    const plainUrl = `http://127.0.0.1:${plain.address().port}/installer`
    for (const url of [plainUrl, 'file:///etc/hostname', 'no address']) {
      server.routes.set(MANIFEST, { body: Buffer.from(JSON.stringify(manifest({ url, signature }))) })
      const checked = await app.session.invoke('plugin:updater|check')
      assert.equal(checked.ok, true, checked.error)
      await startDownload(app, checked.value.rid)
      const run = await waitFor(async () => {
        const state = await downloadState(app)
        return state.outcome && state
      }, { what: `the download of ${url} to end` })
      assert.equal(run.outcome.ok, false, url)
      assert.ok(run.outcome.error.startsWith(`error sending request for url (${url}): `), run.outcome.error)
      assert.deepEqual(run.events, [], url)
    }
    assert.deepEqual(plainRequests, [], 'nothing was asked over plain http')
    assert.equal(existsSync(argsFile), false, 'no installer ran')
    assert.deepEqual(updaterFolders(app.profile), [], 'nothing was written')
  })
})

test('a signed installer is started with the passive arguments and the program ends with 0', async (t) => {
  const server = await UpdateServer.start()
  const workshop = new Workshop()
  t.after(async () => {
    await server.close()
    workshop.remove()
  })
  const { app, argsFile } = await openApp(t, { recordExit: true })
  const path = workshop.file(readFileSync(RECORDER))
  const rid = await offer(app, server, { path: '/p/installer', signature: workshop.sign(path), route: { body: readFileSync(path) } })

  await startDownload(app, rid)
  await waitFor(() => app.exitCode() !== null, { what: 'the program to end', timeoutMs: 30_000 })
  assert.equal(app.exitCode(), 0)
  const args = await waitFor(() => existsSync(argsFile) && readFileSync(argsFile, 'utf8'), { what: 'the installer to record its arguments' })
  assert.deepEqual(args.split('\n').filter(Boolean), ['/P', '/R', '/UPDATE', '/ARGS'])

  const [folder] = updaterFolders(app.profile)
  assert.match(folder ?? '', /^velmora-2\.5\.0-updater-[A-Za-z0-9]{6}$/)
  const written = join(app.profile.runtimeDir, folder, 'velmora-2.5.0-installer')
  assert.deepEqual(readFileSync(written), readFileSync(path))
  assert.ok(statSync(written).mode & 0o100, 'the installer is executable')
})

test('a TMPDIR that names no folder fails the install with the system text', async (t) => {
  const server = await UpdateServer.start()
  const workshop = new Workshop()
  t.after(async () => {
    await server.close()
    workshop.remove()
  })
  const path = workshop.file(readFileSync(RECORDER))
  const signature = workshop.sign(path)
  for (const { name, tmpdir, error } of [
    { name: 'missing', tmpdir: (profile) => join(profile.root, 'gone'), error: 'No such file or directory (os error 2)' },
    { name: 'a file', tmpdir: (profile) => join(profile.root, 'opened.txt'), error: 'Not a directory (os error 20)' },
  ]) {
    const profile = new Profile()
    writeFileSync(join(profile.root, 'opened.txt'), '')
    const argsFile = join(profile.root, 'installer-args.txt')
    const app = await x.openApp(t, { profile, env: { VELMORA_ARGS_FILE: argsFile, TMPDIR: tmpdir(profile) } })
    const rid = await offer(app, server, { path: `/p/installer-${name.replace(' ', '-')}`, signature, route: { body: readFileSync(path) } })
    await startDownload(app, rid)
    const run = await waitFor(async () => {
      const state = await downloadState(app)
      return state.outcome && state
    }, { what: `the install to end (${name})` })
    assert.deepEqual(run.outcome, { ok: false, error }, name)
    assert.equal(existsSync(argsFile), false, `no installer ran (${name})`)
    assert.deepEqual(await app.session.invoke('plugin:app|version'), { ok: true, value: '2.4.0' }, `the program goes on (${name})`)
  }
})
