// A release the updater installs, end to end: version A installed into a
// home by its own package, the update host offering version B built by
// scripts/package.sh from this build, the update button pressed with the
// pointer, and the program coming back as B. Then the faults that must leave
// A whole: a full disk, a read-only program folder, a program that does not end.
import { after, before, describe, test } from 'node:test'
import assert from 'node:assert/strict'
import { execFileSync } from 'node:child_process'
import { createHash } from 'node:crypto'
import { existsSync, mkdirSync, mkdtempSync, readFileSync, readdirSync, readlinkSync, rmSync, statSync, writeFileSync } from 'node:fs'
import { tmpdir } from 'node:os'
import { dirname, join } from 'node:path'
import { fileURLToPath } from 'node:url'
import { PROGRAM, Profile, mainWindow, saveWindowShot, useDisplay, waitFor } from './harness.mjs'
import { alive } from './processes.mjs'
import { elementOrigin, pointer } from './webdriver.mjs'
import { MANIFEST, UpdateServer } from './updateServer.mjs'

const x = useDisplay({ before, after })
const ROOT = fileURLToPath(new URL('../..', import.meta.url))
const BUILD = dirname(PROGRAM)
const KEY = join(ROOT, 'tests/fixtures/update-keys/test.key')
const SHOTS = join(tmpdir(), 'velmora-e2e-shots')
const A = JSON.parse(readFileSync(join(ROOT, 'config/app.json'), 'utf8')).version
const B = '2.5.0'
const PACKAGE_PATH = `/releases/velmora-${B}-linux-x86_64`
const PROGRAM_ARG = '--started-by-the-release-test'

// Building B rewrites the build's cache and relinks the program; an overlay
// of its own keeps that away from the build every other test runs.
const why = process.getuid?.() !== 0 ? 'needs root for the overlay and the fault mounts' : !existsSync(join(BUILD, 'CMakeCache.txt')) ? `no build folder at ${BUILD}` : null

const sha = (path) => createHash('sha256').update(readFileSync(path)).digest('hex')

function running(program) {
  const found = []
  for (const name of readdirSync('/proc')) {
    if (!/^\d+$/.test(name)) continue
    try {
      if (readlinkSync(`/proc/${name}/exe`) === program) found.push(Number(name))
    } catch {
      // gone, or not ours to read
    }
  }
  return found
}

function xdgDefault(profile) {
  return execFileSync('xdg-mime', ['query', 'default', 'x-scheme-handler/velm'], {
    encoding: 'utf8',
    env: { PATH: process.env.PATH, HOME: profile.home, XDG_DATA_HOME: profile.dataHome, XDG_DATA_DIRS: join(profile.root, 'none'), XDG_CONFIG_HOME: profile.configHome },
  }).trim()
}

describe('a release through the updater', { skip: why ?? false }, () => {
  let server, work, packageA, packageB
  before(async () => {
    server = await UpdateServer.start()
    work = mkdtempSync(join(tmpdir(), 'velmora-release-'))
    for (const dir of ['upper', 'overlay-work']) mkdirSync(join(work, dir))
    const started = performance.now()
    const script = `set -e
      mount -t overlay overlay -o "lowerdir=$BUILD,upperdir=$W/upper,workdir=$W/overlay-work" "$BUILD"
      scripts/package.sh --build "$BUILD" --key "$KEY" --url "$URL/a" --out "$W/a" >/dev/null
      scripts/package.sh --build "$BUILD" --version ${B} --key "$KEY" --url "$URL${PACKAGE_PATH}" --out "$W/b"`
    const out = execFileSync('unshare', ['--mount', '--propagation', 'private', 'bash', '-c', script], {
      cwd: ROOT, encoding: 'utf8', env: { ...process.env, BUILD, W: work, KEY, URL: server.base },
    })
    console.log(`# version ${A} and ${B} packaged in ${Math.round(performance.now() - started)} ms\n${out}`)
    packageA = join(work, 'a', `velmora-${A}-linux-x86_64`)
    packageB = join(work, 'b', `velmora-${B}-linux-x86_64`)
    server.routes.set(MANIFEST, { body: readFileSync(join(work, 'b', 'manifest.json')) })
    server.routes.set(PACKAGE_PATH, { body: readFileSync(packageB) })
  })
  after(async () => {
    await server?.close()
    if (work) rmSync(work, { recursive: true, force: true })
  })

  // A fresh home with version A installed by its own package, run by hand.
  function installA(t) {
    const profile = new Profile()
    t.after(() => profile.remove())
    const out = execFileSync(packageA, [], { encoding: 'utf8', env: profile.env(x.display) })
    assert.match(out, /Installing: .*\/bin\/velmora/)
    const program = join(profile.home, '.local/bin/velmora')
    return { profile, program, bin: dirname(program), entry: join(profile.dataHome, 'applications/velmora.desktop'), log: join(profile.stateHome, 'net.velmora.papp/installer.log') }
  }

  async function versionOf(t, install) {
    const app = await x.openApp(t, { binary: install.program, profile: install.profile })
    const answer = await app.session.invoke('plugin:app|version')
    return { app, version: answer.value }
  }

  const buttonText = (app) => app.session.execute("const b = document.querySelector('.titlebar-updater-button'); return b ? b.innerText.trim() : null")

  // Starts A, presses the update button with the pointer and waits for A to
  // end and the installed program to come back in a window of its own.
  async function pressUpdate(t, install, { others = [], timeoutMs = 30_000 } = {}) {
    // An argument of its own, which the installer hands to the program it starts.
    const app = await x.openApp(t, { binary: install.program, profile: install.profile, args: [PROGRAM_ARG] })
    assert.equal((await app.session.invoke('plugin:app|version')).value, A)
    await waitFor(async () => (await buttonText(app))?.endsWith('Доступно обновление'), { what: 'the update button' })
    const button = await app.session.find('.titlebar-updater-button')
    const hit = await app.session.execute(`const b = document.querySelector('.titlebar-updater-button'); const r = b.getBoundingClientRect();
      return b.contains(document.elementFromPoint(r.x + r.width / 2, r.y + r.height / 2))`)
    assert.ok(hit, 'the button is what the pointer finds at its centre')
    await app.session.perform([pointer('mouse', [{ origin: elementOrigin(button), x: 0, y: 0 }, { down: 0 }, { up: 0 }])])
    await waitFor(() => !alive(app.pid), { what: `version ${A} to end for the installer`, timeoutMs })
    const pid = await waitFor(async () => {
      for (const candidate of running(install.program).filter((p) => p !== app.pid && !others.includes(p)))
        if (await mainWindow(x.display, candidate)) return candidate
      return null
    }, { what: 'the installed program to come back', timeoutMs })
    t.after(() => alive(pid) && process.kill(pid, 'SIGKILL'))
    const args = readFileSync(`/proc/${pid}/cmdline`, 'utf8').split('\0').filter(Boolean)
    assert.deepEqual(args, [install.program, PROGRAM_ARG], 'started with the arguments after /ARGS')
    return { app, pid, window: await mainWindow(x.display, pid) }
  }

  async function stop(pid) {
    process.kill(pid, 'SIGTERM')
    await waitFor(() => !alive(pid), { what: 'the program to end', timeoutMs: 10_000 })
  }

  // Every file below a prefix, with the prefix in the texts written as PREFIX.
  function tree(prefix) {
    const out = {}
    const walk = (dir) => {
      for (const name of readdirSync(join(prefix, dir), { withFileTypes: true })) {
        const path = join(dir, name.name)
        if (name.isDirectory()) walk(path)
        else out[path] = path.endsWith('.desktop') ? readFileSync(join(prefix, path), 'utf8').replaceAll(prefix, 'PREFIX') : sha(join(prefix, path))
      }
    }
    walk('.')
    return out
  }

  test(`version ${A} updates to ${B} through the button`, async (t) => {
    const install = installA(t)
    // The package run by hand puts what `cmake --install` puts, where it puts it.
    const installed = tree(join(install.profile.home, '.local'))
    const cmakePrefix = join(work, 'cmake-install')
    execFileSync('cmake', ['--install', BUILD, '--prefix', cmakePrefix], { stdio: 'ignore' })
    // (The profile keeps its own entry and state there too; the package's
    // program is the one without debug info.)
    const ours = (files) => Object.fromEntries(Object.entries(files).filter(([path]) => path.startsWith('share/icons/') || path === 'share/applications/velmora.desktop'))
    const byCmake = tree(cmakePrefix)
    assert.deepEqual(ours(installed), ours(byCmake))
    assert.deepEqual(Object.keys(installed).filter((path) => path.startsWith('bin/')), Object.keys(byCmake).filter((path) => path.startsWith('bin/')))
    const handler = xdgDefault(install.profile)
    assert.equal(handler, 'velmora.desktop')
    const before = statSync(install.program)

    const back = await pressUpdate(t, install)
    // Its page drawn: the window's top holds more than a plain fill.
    await waitFor(async () => {
      const g = await x.display.geometry(back.window)
      const top = await x.display.pixels(g.x, g.y, g.width, 48)
      const colours = new Set()
      for (let px = 0; px < top.width; px += 4) for (let py = 0; py < top.height; py += 4) colours.add(top.at(px, py).join())
      return colours.size > 3
    }, { what: `the window of ${B} to show its page`, timeoutMs: 20_000 })
    mkdirSync(SHOTS, { recursive: true })
    await saveWindowShot(x.display, back.window, join(SHOTS, `release-${B}.png`))
    t.diagnostic(`the window of ${B}: ${join(SHOTS, `release-${B}.png`)}`)
    await stop(back.pid)

    // The old file is gone, not kept beside the new one.
    const after = statSync(install.program)
    assert.notEqual(after.ino, before.ino)
    assert.deepEqual(readdirSync(install.bin), ['velmora'])
    execFileSync('desktop-file-validate', [install.entry])
    assert.equal(xdgDefault(install.profile), handler)
    assert.match(readFileSync(install.log, 'utf8'), /installed .*bin\/velmora/)

    const { app, version } = await versionOf(t, install)
    assert.equal(version, B)
    await new Promise((resolve) => setTimeout(resolve, 1_000))
    assert.equal(await buttonText(app), null, `${B} is offered nothing newer`)
  })

  // Each fault: A stays whole, the log says why, A comes back and its next
  // start offers the update again.
  const faults = [
    {
      name: 'a full disk',
      reason: /No space left on device/,
      arrange(t, install, cleanups) {
        const bytes = readFileSync(install.program)
        execFileSync('mount', ['-t', 'tmpfs', '-o', `size=${bytes.length + (1 << 20)}`, 'tmpfs', install.bin])
        cleanups.push(() => execFileSync('umount', ['-l', install.bin]))
        writeFileSync(install.program, bytes, { mode: 0o755 })
      },
    },
    {
      name: 'a read-only program folder',
      reason: /Read-only file system/,
      arrange(t, install, cleanups) {
        execFileSync('mount', ['--bind', install.bin, install.bin])
        cleanups.push(() => execFileSync('umount', ['-l', install.bin]))
        execFileSync('mount', ['-o', 'remount,bind,ro', install.bin])
      },
    },
    {
      name: 'a program that does not end',
      reason: /the program is still running after 10 s \(process \d+\)/,
      async arrange(t, install) {
        // Another user session's copy of A, which the installer must not pull the file from under.
        const other = x.launch(t, { binary: install.program })
        await waitFor(() => mainWindow(x.display, other.pid), { what: 'the other copy of A', timeoutMs: 20_000 })
        return [other.pid]
      },
    },
  ]
  for (const fault of faults) {
    test(`${fault.name} leaves version ${A} whole and offers the update again`, async (t) => {
      const install = installA(t)
      // Mounts go before the profile's folders are removed.
      const cleanups = []
      try {
        const others = (await fault.arrange(t, install, cleanups)) ?? []
        const before = sha(install.program)

        const back = await pressUpdate(t, install, { others, timeoutMs: 40_000 })
        await stop(back.pid)
        assert.equal(sha(install.program), before, `version ${A} is as it was`)
        assert.deepEqual(readdirSync(install.bin), ['velmora'], 'nothing half-written is left')
        const log = readFileSync(install.log, 'utf8')
        assert.match(log, fault.reason)
        t.diagnostic(log.split('\n').find((line) => line.includes('failed:')))
        assert.match(log, /the installed version is left as it was/)

        const { app, version } = await versionOf(t, install)
        assert.equal(version, A)
        await waitFor(async () => (await buttonText(app))?.endsWith('Доступно обновление'), { what: 'the update offered again' })
        await app.close()
      } finally {
        for (const cleanup of cleanups.reverse()) cleanup()
      }
    })
  }
})
