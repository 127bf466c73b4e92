// Misbehaving peers through the real program: hosts that accept and never
// answer, a full disk under the temporary folder, a manifest redirected to
// plain http, and the update exit. Figures are printed with the results.
// (A Discord that stops reading is tried in presence.test.mjs.)
import { after, before, describe, test } from 'node:test'
import assert from 'node:assert/strict'
import { createServer as createHttpServer } from 'node:http'
import { createServer as createNetServer } from 'node:net'
import { execFileSync } from 'node:child_process'
import { copyFileSync, existsSync, mkdirSync, readFileSync, writeFileSync } from 'node:fs'
import { dirname, join } from 'node:path'
import { PROGRAM, Profile, useDisplay, waitFor } from './harness.mjs'
import { MANIFEST, UpdateServer, Workshop, gate, manifest } from './updateServer.mjs'

const x = useDisplay({ before, after })
const IDENTIFIER = 'net.velmora.papp'
const RECORDER = process.env.VELMORA_ARGS_RECORDER || join(dirname(PROGRAM), 'src/lib/updater/velmora_updater_args_recorder')
const HELD_DOWNLOADS = 16
const HELD_CHECKS = 4
// Long enough that an answer stuck behind the held calls shows as missing.
const ANSWER_LIMIT_MS = 15_000

function listen(server) {
  return new Promise((resolve, reject) => {
    server.once('error', reject)
    server.listen(0, '127.0.0.1', () => resolve(server.address().port))
  })
}

// Accepts connections and never writes a byte.
async function silentHost(t) {
  const sockets = []
  const server = createNetServer((socket) => {
    sockets.push(socket)
    socket.on('error', () => {})
  })
  const port = await listen(server)
  const host = {
    url: `http://127.0.0.1:${port}`,
    sockets,
    close() {
      for (const socket of sockets) socket.destroy()
      return new Promise((resolve) => server.close(resolve))
    },
  }
  t.after(() => host.close())
  return host
}

// A plain http host answering every path with its table entry.
async function httpHost(t, routes) {
  const requests = []
  const server = createHttpServer((req, res) => {
    requests.push(req.url)
    const route = routes[req.url] ?? { status: 404, body: '' }
    res.writeHead(route.status ?? 200, { 'content-type': 'application/octet-stream', 'content-length': Buffer.byteLength(route.body) })
    res.end(route.body)
  })
  const port = await listen(server)
  t.after(() => {
    server.closeAllConnections()
    return new Promise((resolve) => server.close(resolve))
  })
  return { url: `http://127.0.0.1:${port}`, requests }
}

async function updateServer(t) {
  const server = await UpdateServer.start()
  t.after(() => server.close())
  return server
}

// Starts calls in the page without waiting; each outcome lands in
// window.__calls[name] as { ok, value | error }.
function startCalls(app, calls) {
  return app.session.execute(
    `window.__calls = window.__calls || {};
     for (const [name, command, args] of arguments[0]) {
       window.__calls[name] = null;
       window.__shell.invoke(command, args).then(
         (value) => { window.__calls[name] = { ok: true, value: value === undefined ? null : value } },
         (error) => { window.__calls[name] = { ok: false, error: String(error) } });
     }`,
    [calls],
  )
}

// Runs the calls at once and answers each one's outcome and time in ms, or
// null for a call that did not answer within the limit.
function timedCalls(app, calls, limitMs = ANSWER_LIMIT_MS) {
  return app.session.executeAsync(
    `const done = arguments[arguments.length - 1];
     const [calls, limit] = arguments;
     const out = {};
     const t0 = performance.now();
     const runs = calls.map(([name, command, args]) => new Promise((resolve) => {
       const timer = setTimeout(() => { out[name] = null; resolve(); }, limit);
       window.__shell.invoke(command, args).then(
         (value) => ({ ok: true, value: value === undefined ? null : value }),
         (error) => ({ ok: false, error: String(error) })).then((outcome) => {
           clearTimeout(timer);
           out[name] = { ...outcome, ms: Math.round(performance.now() - t0) };
           resolve();
         });
     }));
     Promise.all(runs).then(() => done(out));`,
    [calls, limitMs],
  )
}

test('downloads and update checks held by silent hosts leave every other call answering', async (t) => {
  const server = await updateServer(t)
  const silent = await silentHost(t)
  const live = await httpHost(t, { '/small': { body: 'small body' } })
  const app = await x.openApp(t)

  const dataDir = join(app.profile.dataHome, IDENTIFIER)
  mkdirSync(join(dataDir, 'frags'), { recursive: true })
  const readable = join(app.profile.root, 'readable.bin')
  writeFileSync(readable, Buffer.from([1, 2, 3]))
  const doomed = join(dataDir, 'frags', 'doomed.bin')
  writeFileSync(doomed, 'x')

  const held = gate()
  server.routes.set(MANIFEST, { status: 204, wait: held.promise })
  t.after(() => held.open())
  const calls = []
  for (let i = 0; i < HELD_DOWNLOADS; i++) {
    calls.push([`download-${i}`, 'download_file_from_url', { relativePath: 'frags', filename: `held-${i}`, url: `${silent.url}/${i}` }])
  }
  for (let i = 0; i < HELD_CHECKS; i++) calls.push([`check-${i}`, 'plugin:updater|check', {}])
  await startCalls(app, calls)
  const allHeld = () => silent.sockets.length === HELD_DOWNLOADS && server.requestsFor(MANIFEST).length === HELD_CHECKS
  await waitFor(allHeld, { timeoutMs: 20_000 }).catch(() => {})
  const reached = { downloads: silent.sockets.length, checks: server.requestsFor(MANIFEST).length }
  // From here the update host answers at once; the four held ones stay held.
  server.routes.set(MANIFEST, { status: 204 })

  const answers = await timedCalls(app, [
    ['read_local_file', 'read_local_file', { path: readable }],
    ['delete_files_async', 'delete_files_async', { paths: [doomed] }],
    ['small download', 'download_file_from_url', { relativePath: 'frags', filename: 'small.bin', url: `${live.url}/small` }],
    ['live update check', 'plugin:updater|check', {}],
  ])
  console.log(`# with ${HELD_DOWNLOADS} downloads and ${HELD_CHECKS} update checks held by silent hosts ` +
    `(${reached.downloads} downloads and ${reached.checks} checks reached their hosts):`)
  for (const [name, answer] of Object.entries(answers)) {
    console.log(`#   ${name}: ${answer ? `answered in ${answer.ms} ms` : `no answer within ${ANSWER_LIMIT_MS} ms`}`)
  }
  // The title bar's update button asks the same host once on its own at start-up.
  assert.equal(reached.downloads, HELD_DOWNLOADS, 'every held download runs at once')
  assert.ok(reached.checks >= HELD_CHECKS, `every held check runs at once (${reached.checks} reached)`)
  assert.deepEqual(answers.read_local_file && { ok: answers.read_local_file.ok, value: answers.read_local_file.value }, { ok: true, value: [1, 2, 3] })
  assert.equal(answers.delete_files_async?.ok, true)
  assert.equal(existsSync(doomed), false)
  assert.deepEqual(answers['small download'] && [answers['small download'].ok, answers['small download'].value], [true, 10 / 1048576])
  assert.equal(readFileSync(join(dataDir, 'frags', 'small.bin'), 'utf8'), 'small body')
  assert.deepEqual(answers['live update check'] && [answers['live update check'].ok, answers['live update check'].value], [true, null])

  // The held calls are still waiting, not failed.
  const outcomes = await app.session.execute('return window.__calls')
  assert.deepEqual(Object.values(outcomes).filter(Boolean), [])

  // Once the hosts go, the held calls answer too.
  await silent.close()
  held.open()
  await waitFor(async () => Object.values(await app.session.execute('return window.__calls')).every(Boolean), {
    what: 'the held calls to answer once their hosts go',
  })
  const settled = await app.session.execute('return window.__calls')
  for (let i = 0; i < HELD_DOWNLOADS; i++) assert.match(settled[`download-${i}`].error, /^Ошибка запроса: /)
  for (let i = 0; i < HELD_CHECKS; i++) assert.deepEqual(settled[`check-${i}`], { ok: true, value: null })
})

test('a manifest redirected from https to plain http is refused', async (t) => {
  const server = await updateServer(t)
  const workshop = new Workshop()
  t.after(() => workshop.remove())
  const plain = await httpHost(t, {
    '/manifest.json': { body: JSON.stringify(manifest({ url: 'http://127.0.0.1:9/package', signature: 'x' })) },
  })
  server.routes.set(MANIFEST, { status: 302, headers: { location: `${plain.url}/manifest.json` } })
  const app = await x.openApp(t)
  const answer = await app.session.invoke('plugin:updater|check')
  assert.equal(answer.ok, false, JSON.stringify(answer))
  assert.match(answer.error, /^error sending request for url \(https:.*\): /)
  assert.deepEqual(plain.requests, [], 'nothing is asked of the plain host')
  assert.deepEqual(await app.session.invoke('plugin:app|version'), { ok: true, value: '2.4.0' })
})

// A ZIP with one entry of `size` zero bytes named `name`.
function zipOf(workshop, name, size) {
  const path = join(workshop.root, `package-${++workshop.count}.zip`)
  execFileSync('python3', ['-c', `
import sys, zipfile
with zipfile.ZipFile(sys.argv[1], 'w', zipfile.ZIP_DEFLATED) as z:
    with z.open(sys.argv[2], 'w', force_zip64=True) as entry:
        block = bytes(1 << 20)
        left = int(sys.argv[3])
        while left > 0:
            entry.write(block[:min(left, len(block))])
            left -= len(block)
`, path, name, String(size)])
  return path
}

function startDownload(app, rid) {
  return startCalls(app, [['install', 'plugin:updater|download_and_install', { rid, onEvent: null }]])
}

async function offered(app, server, workshop, packagePath) {
  server.offer({ path: '/package', signature: workshop.sign(packagePath), route: { body: readFileSync(packagePath) } })
  const answer = await app.session.invoke('plugin:updater|check')
  assert.equal(answer.ok, true, answer.error)
  return answer.value.rid
}

describe('update installation', () => {
  test('a full disk while unpacking starts nothing and leaves the program running', async (t) => {
    const profile = new Profile()
    const small = join(profile.root, 'small-tmp')
    mkdirSync(small)
    try {
      execFileSync('mount', ['-t', 'tmpfs', '-o', 'size=64m', 'tmpfs', small], { stdio: 'pipe' })
    } catch (error) {
      t.skip(`no tmpfs can be mounted here (${String(error.stderr || error.message).trim()})`)
      profile.remove()
      return
    }
    t.after(() => execFileSync('umount', ['-l', small]))
    const server = await updateServer(t)
    const workshop = new Workshop()
    t.after(() => workshop.remove())
    const argsFile = join(profile.root, 'installer-args.txt')
    const app = await x.openApp(t, { profile, env: { TMPDIR: small, VELMORA_ARGS_FILE: argsFile } })

    const rid = await offered(app, server, workshop, zipOf(workshop, 'velmora.AppImage', 100 * 1024 * 1024))
    await startDownload(app, rid)
    await waitFor(async () => (await app.session.execute('return window.__calls.install')) !== null, {
      what: 'the install to fail', timeoutMs: 60_000,
    })
    const outcome = await app.session.execute('return window.__calls.install')
    console.log(`# unpacking 100 MiB into a 64 MiB tmpfs: ${JSON.stringify(outcome)}`)
    assert.equal(outcome.ok, false)
    assert.match(outcome.error, /^could not unpack `velmora\.AppImage`: .*No space left on device/)
    assert.equal(existsSync(argsFile), false, 'no installer was started')
    assert.deepEqual(await app.session.invoke('plugin:app|version'), { ok: true, value: '2.4.0' })
  })

  test('an accepted update ends the program through its own exit, leaving no socket behind', async (t) => {
    const server = await updateServer(t)
    const workshop = new Workshop()
    t.after(() => workshop.remove())
    const profile = new Profile()
    const argsFile = join(profile.root, 'installer-args.txt')
    const app = await x.openApp(t, { profile, env: { VELMORA_ARGS_FILE: argsFile }, recordExit: true })
    const socket = join(profile.runtimeDir, `${IDENTIFIER}-sim`)
    assert.equal(existsSync(socket), true, 'the first instance listens')

    const installer = join(workshop.root, 'installer')
    copyFileSync(RECORDER, installer)
    const rid = await offered(app, server, workshop, installer)
    await startDownload(app, rid)
    await waitFor(() => app.exitCode() !== null, { what: 'the program to end', timeoutMs: 30_000 })
    assert.equal(app.exitCode(), 0)
    assert.equal(existsSync(socket), false, 'the hand-off socket is removed')
    await waitFor(() => existsSync(argsFile), { what: 'the installer to start' })
  })
})
