// The installed desktop entry as the openers of a desktop read it: a link
// opened with xdg-open, through gio or through its generic opener under a
// plain window manager, reaches the running program.
import { after, before, describe, test } from 'node:test'
import assert from 'node:assert/strict'
import { execFile } from 'node:child_process'
import { chmodSync, mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs'
import { tmpdir } from 'node:os'
import { dirname, join } from 'node:path'
import { fileURLToPath } from 'node:url'
import { promisify } from 'node:util'
import { PROGRAM, useDisplay, waitFor } from './harness.mjs'
import { listenForLinks, takeLinks } from './handOff.mjs'

const run = promisify(execFile)
const x = useDisplay({ before, after })
const ENTRY_SCRIPT = fileURLToPath(new URL('../../cmake/install_desktop_entry.cmake', import.meta.url))
const ENTRY_SOURCE = fileURLToPath(new URL('../../icons/velmora.desktop', import.meta.url))

// The program and the link GLib reads from an entry, as a desktop that names itself does.
const GLIB_READS = `
import sys, gi
gi.require_version('Gio', '2.0')
from gi.repository import Gio, GLib
info = Gio.DesktopAppInfo.new_from_filename(sys.argv[1])
print(GLib.shell_parse_argv(info.get_commandline())[1][0] if info else '<unreadable>', end='')
`

describe('the Exec line quotes the program only where the rules require it', () => {
  const work = mkdtempSync(join(tmpdir(), 'velmora-entry-'))
  after(() => rmSync(work, { recursive: true, force: true }))

  for (const { folder, exec } of [
    { folder: 'plain', exec: (bin) => `${bin}/velmora` },
    { folder: 'home of tester', exec: (bin) => `"${bin}/velmora"` },
    { folder: "it's", exec: (bin) => `"${bin}/velmora"` },
    // Escaped inside the quotes, then each backslash doubled by the entry's string rules. (CMake
    // cannot install below a folder whose name holds a backslash, so none is tried.)
    { folder: 'a$b`c"d', exec: (bin) => `"${bin.replace(/[$`"]/g, '\\$&').replace(/\\/g, '\\\\')}/velmora"` },
  ]) {
    test(JSON.stringify(folder), async () => {
      const bin = join(work, folder, 'bin')
      mkdirSync(bin, { recursive: true })
      writeFileSync(join(bin, 'velmora'), '#!/bin/sh\n')
      chmodSync(join(bin, 'velmora'), 0o755)
      const staging = join(work, folder, 'staging')
      mkdirSync(staging, { recursive: true })
      await run('cmake', [`-DVELMORA_INSTALL_BINDIR=${bin}`, `-DVELMORA_INSTALL_DATADIR=${join(work, folder, 'share')}`,
        `-DVELMORA_DESKTOP_SOURCE=${ENTRY_SOURCE}`, `-DVELMORA_STAGING=${staging}`, '-P', ENTRY_SCRIPT], { env: { ...process.env, DESTDIR: '/' } })
      const entry = join(staging, 'velmora.desktop')
      assert.equal(readFileSync(entry, 'utf8').split('\n').find((line) => line.startsWith('Exec=')), `Exec=${exec(bin)} %u`)
      await run('desktop-file-validate', [entry])
      assert.equal((await run('/usr/bin/python3', ['-c', GLIB_READS, entry])).stdout, join(bin, 'velmora'))
    })
  }
})

describe('xdg-open of a link with the installed entry', () => {
  let first
  let prefix
  const cleanups = []
  before(async () => {
    first = await x.openApp({ after: (fn) => cleanups.push(fn) })
    await listenForLinks(first)
    // Installed as a user installs it, into the home the program runs in.
    prefix = join(first.profile.home, '.local')
    await run('cmake', ['--install', dirname(PROGRAM), '--prefix', prefix])
  })
  after(async () => {
    for (const fn of cleanups) await fn()
  })

  test('the entry names the program without quotes', () => {
    const exec = readFileSync(join(prefix, 'share', 'applications', 'velmora.desktop'), 'utf8').split('\n').find((line) => line.startsWith('Exec='))
    assert.equal(exec, `Exec=${join(prefix, 'bin', 'velmora')} %u`)
  })

  for (const { name, desktop } of [
    { name: 'the generic opener of a plain window manager (XDG_CURRENT_DESKTOP unset)', desktop: undefined },
    { name: 'a desktop that names itself (through gio)', desktop: 'GNOME' },
  ]) {
    test(name, async () => {
      const link = `velm://anime?id=1&via=${desktop ?? 'generic'}`
      const env = { ...first.profile.env(x.display) }
      if (desktop) env.XDG_CURRENT_DESKTOP = desktop
      const opened = await run('xdg-open', [link], { env, timeout: 30_000 }).then(
        () => 0,
        (error) => `exit ${error.code}: ${error.stderr}`,
      )
      assert.equal(opened, 0)
      const links = await waitFor(async () => {
        const got = await first.session.execute('return window.__links.slice()')
        return got.length > 0 ? got : null
      }, { what: 'the link to reach the running program', timeoutMs: 20_000 })
      assert.deepEqual(links, [[link]])
      await takeLinks(first)
    })
  }
})
