// One program per user session: a later start hands its arguments to the
// running instance and exits; links of the program's scheme reach the page.
import { after, before, describe, test } from 'node:test'
import assert from 'node:assert/strict'
import { chmodSync, existsSync, mkdirSync, writeFileSync } from 'node:fs'
import { join } from 'node:path'
import { LaunchedApp, PROGRAM, Profile, sleep, stderrKeeper, useDisplay, waitFor } from './harness.mjs'
import { listenForLinks, takeLinks, watchWindows } from './handOff.mjs'

const x = useDisplay({ before, after })

// Starts another instance with the first one's folders and waits for it to end.
async function secondInstance(first, args) {
  const watcher = watchWindows(first.display)
  const second = new LaunchedApp(first.display, { profile: first.profile, args })
  let timer
  try {
    const timeout = new Promise((resolve) => (timer = setTimeout(() => resolve({ timedOut: true }), 15_000)))
    const exit = await Promise.race([second.exited, timeout])
    return { exit, windows: await watcher.stop(), stdout: second.stdout }
  } finally {
    clearTimeout(timer)
    await watcher.stop()
    await second.stop()
  }
}

function handOffLine(args) {
  const items = args.map((arg) => `"${arg.replace(/[\\"]/g, '\\$&')}"`)
  return `A new app instance was opened with [${items.join(', ')}] and the deep link event was already triggered\n`
}

describe('a later instance while one runs', () => {
  let first
  const cleanups = []
  before(async () => {
    first = await x.openApp({ after: (fn) => cleanups.push(fn) })
    await listenForLinks(first)
  })
  after(async () => {
    for (const fn of cleanups) await fn()
  })

  test('no link is current before one arrives', async () => {
    assert.deepEqual(await first.session.invoke('plugin:deep-link|get_current'), { ok: true, value: null })
  })

  // `logged` is the argument list the first instance writes (program path
  // first); `emitted` the event's payload, or null when nothing may reach the page.
  for (const { name, args, logged, emitted } of [
    {
      name: 'a link with a query arrives whole and is logged without it',
      args: ['velm://auth?access=A&refresh=B'],
      logged: ['velm://auth'],
      emitted: ['velm://auth?access=A&refresh=B'],
    },
    { name: 'the scheme in capitals arrives in lower case', args: ['VELM://x'], logged: ['VELM://x'], emitted: ['velm://x'] },
    { name: 'no argument', args: [], logged: [], emitted: null },
    { name: 'a link and one more argument', args: ['velm://title/5', 'extra'], logged: ['velm://title/5', 'extra'], emitted: null },
    { name: 'an address of another scheme', args: ['https://velmora.example/anime/1?t=secret'], logged: ['https://velmora.example/anime/1'], emitted: null },
    { name: 'a link holding "|" arrives as two arguments', args: ['velm://a|b?c=d'], logged: ['velm://a', 'b'], emitted: null },
    { name: 'an argument that is no URL, with quotes and a backslash', args: ['say "hi" \\ now'], logged: ['say "hi" \\ now'], emitted: null },
  ]) {
    test(name, async () => {
      const before = first.stdout().length
      const { exit, windows, stdout } = await secondInstance(first, args)
      assert.deepEqual(exit, { code: 0, signal: null })
      assert.deepEqual(windows, [first.window], 'the later instance never mapped a window')
      assert.equal(stdout, '', 'the later instance writes nothing itself')

      // A link that does pass, sent next: anything the case emitted arrives before it.
      const sentinel = `velm://sentinel/${before}`
      const after = await secondInstance(first, [sentinel])
      assert.deepEqual(after.exit, { code: 0, signal: null })
      const expected = [...(emitted ? [emitted] : []), [sentinel]]
      const links = await waitFor(async () => {
        const got = await first.session.execute('return window.__links.slice()')
        return got.length >= expected.length ? got : null
      }, { what: 'the sentinel link to reach the page' })
      assert.deepEqual(links, expected)
      await takeLinks(first)

      assert.equal(first.stdout().slice(before), handOffLine([PROGRAM, ...logged]) + handOffLine([PROGRAM, sentinel]))
      assert.deepEqual(await first.session.invoke('plugin:deep-link|get_current'), { ok: true, value: [sentinel] })
    })
  }
})

// Runs the program with arguments past the 4 MiB the running instance takes:
// the stack limit is raised so the kernel lets the process start with them.
function longArgumentsLauncher(profile) {
  const script = join(profile.root, 'long-arguments')
  writeFileSync(script, `#!/usr/bin/python3
import os, resource, sys
soft, hard = resource.getrlimit(resource.RLIMIT_STACK)
resource.setrlimit(resource.RLIMIT_STACK, (64 << 20 if hard == resource.RLIM_INFINITY else min(hard, 64 << 20), hard))
os.execv(${JSON.stringify(PROGRAM)}, [${JSON.stringify(PROGRAM)}] + ['velm://' + 'a' * 100000 for _ in range(45)])
`)
  chmodSync(script, 0o755)
  return script
}

test('a later launch whose hand-off passes the bound is refused there, with one window', async (t) => {
  const first = await x.openApp(t)
  await listenForLinks(first)
  const watcher = watchWindows(first.display)
  const later = new LaunchedApp(first.display, { profile: first.profile, binary: longArgumentsLauncher(first.profile) })
  t.after(() => later.stop())
  const exit = await Promise.race([later.exited, sleep(30_000).then(() => ({ timedOut: true }))])
  const windows = await watcher.stop()
  assert.deepEqual(exit, { code: 1, signal: null }, later.stderr)
  assert.match(later.stderr, /The arguments \(\d+ bytes\) are longer than the running instance takes \(4194304 bytes\); they are not handed over and no second window is opened\n/)
  assert.deepEqual(windows, [first.window], 'no second window')
  // The running instance saw nothing of it and still takes hand-offs.
  assert.equal(first.stdout().includes('A new app instance'), false)
  const next = new LaunchedApp(first.display, { profile: first.profile, args: ['velm://after'] })
  t.after(() => next.stop())
  assert.deepEqual(await next.exited, { code: 0, signal: null })
  await waitFor(async () => (await first.session.execute('return window.__links.length')) > 0, { what: 'the next link' })
  assert.deepEqual(await takeLinks(first), [['velm://after']])
})

test('a runtime folder too deep for a socket name still keeps one window', async (t) => {
  const profile = new Profile()
  // 127 bytes: the socket's name would not fit in an address.
  const deep = join(profile.root, 'd'.repeat(127 - profile.root.length - 1))
  mkdirSync(deep, { mode: 0o700 })
  assert.equal(Buffer.byteLength(deep), 127)
  const env = { XDG_RUNTIME_DIR: deep }
  const first = await x.openApp(t, { profile, env })
  await listenForLinks(first)
  const watcher = watchWindows(first.display)
  const later = new LaunchedApp(first.display, { profile, env, args: ['velm://deep/1'] })
  t.after(() => later.stop())
  const exit = await Promise.race([later.exited, sleep(30_000).then(() => ({ timedOut: true }))])
  const windows = await watcher.stop()
  assert.deepEqual(exit, { code: 0, signal: null }, later.stderr)
  assert.deepEqual(windows, [first.window], 'no second window')
  await waitFor(async () => (await first.session.execute('return window.__links.length')) > 0, { what: 'the link' })
  assert.deepEqual(await takeLinks(first), [['velm://deep/1']])
})

test('a link the first instance starts with becomes current but reaches no page', async (t) => {
  const link = 'velm://anime/7?from=start'
  const first = await x.openApp(t, { args: [link] })
  await listenForLinks(first)
  assert.deepEqual(await first.session.invoke('plugin:deep-link|get_current'), { ok: true, value: [link] })

  const sentinel = 'velm://sentinel/start'
  assert.deepEqual((await secondInstance(first, [sentinel])).exit, { code: 0, signal: null })
  await waitFor(async () => (await first.session.execute('return window.__links.length')) > 0, { what: 'the sentinel link' })
  assert.deepEqual(await takeLinks(first), [[sentinel]])
})

describe('after the first instance has gone the next start is the first', () => {
  for (const { name, end } of [
    {
      name: 'its window was closed',
      // The reply may be lost with the window; the wait for the exit below tells.
      end: (app) => app.session.execute("setTimeout(() => window.__shell.invoke('plugin:window|close'), 0)").catch(() => {}),
    },
    { name: 'it was killed', end: (app) => process.kill(app.pid, 'SIGKILL') },
  ]) {
    test(name, async (t) => {
      const first = await x.openApp(t)
      const { pid, profile } = first
      await end(first)
      await waitFor(() => {
        try {
          process.kill(pid, 0)
          return false
        } catch {
          return true
        }
      }, { what: 'the first instance to end' })

      const next = new LaunchedApp(x.display, { profile })
      t.after(() => next.stop())
      await waitFor(async () => next.child.exitCode !== null || (await x.display.windowsOf(next.pid)).length === 1, {
        what: 'the next start to map its window',
        timeoutMs: 30_000,
      })
      assert.equal(next.child.exitCode, null, `the next start ended: ${next.stderr}`)

      // It listens for later instances like any first one.
      const later = new LaunchedApp(x.display, { profile, args: ['velm://again'] })
      t.after(() => later.stop())
      assert.deepEqual(await later.exited, { code: 0, signal: null })
      await waitFor(() => next.stdout.includes(handOffLine([PROGRAM, 'velm://again'])), { what: 'the hand-off line' })
      assert.equal(next.child.exitCode, null, 'the next start keeps running')
    })
  }
})

test('a first instance that exits normally takes its hand-off socket with it', async (t) => {
  const profile = new Profile()
  const keeper = stderrKeeper(profile)
  const app = await x.openApp(t, { profile, binary: keeper.script, recordExit: true })
  const socket = join(profile.runtimeDir, 'net.velmora.papp-sim')
  assert.ok(existsSync(socket), 'the first instance listens')
  // The window goes away under the call, so the call itself may fail.
  await app.session.execute('window.__shell.invoke("plugin:window|close", {})').catch(() => {})
  await waitFor(async () => (await app.exitCode()) !== null, { what: 'the program to exit' })
  assert.equal(await app.exitCode(), 0)
  assert.equal(existsSync(socket), false)
  assert.deepEqual(keeper.complaints(), [], 'no GLib critical or warning on the way out')
})
