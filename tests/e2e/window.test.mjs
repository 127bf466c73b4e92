// The window itself: size, frame, minimum size, the page from a lone copy of
// the executable, and the drag marker driven by real X pointer input.
import { after, before, describe, test } from 'node:test'
import assert from 'node:assert/strict'
import { copyFileSync, existsSync, mkdtempSync, readFileSync, readlinkSync, readdirSync, rmSync } from 'node:fs'
import { createHash } from 'node:crypto'
import { tmpdir } from 'node:os'
import { dirname, join } from 'node:path'
import { APP_START, PROGRAM, childrenOf, sleep, useDisplay, waitFor } from './harness.mjs'

const x = useDisplay({ before, after })

test('the window opens at 1060 x 700 without a frame and keeps its minimum size', async (t) => {
  const app = await x.openApp(t)
  const { display, window } = app

  const start = await display.geometry(window)
  assert.deepEqual([start.width, start.height], [1060, 700])
  const motif = await display.motifHints(window)
  assert.ok(motif && motif.flags & 2, 'the window states its decorations')
  assert.equal(motif.decorations, 0)
  const frame = await display.frameExtents(window)
  assert.deepEqual(frame ?? { left: 0, right: 0, top: 0, bottom: 0 }, { left: 0, right: 0, top: 0, bottom: 0 })
  assert.deepEqual(await display.minimumSize(window), { width: 1024, height: 650 })
  // Desktops match the window to the installed entry velmora.desktop by its class.
  assert.match(await display.xprop('-id', String(window), 'WM_CLASS'), /= "velmora", "velmora"\s*$/)

  await display.xdotool('windowsize', window, 500, 400)
  // The window manager answers the request with the smallest allowed size.
  const shrunk = await waitFor(async () => {
    const g = await display.geometry(window)
    return g.width !== 1060 || g.height !== 700 ? g : null
  }, { what: 'the resize to be answered', timeoutMs: 3_000 }).catch(() => display.geometry(window))
  assert.ok(shrunk.width >= 1024 && shrunk.height >= 650, `shrunk to ${shrunk.width}x${shrunk.height}`)
})

// glibc reads the arena limit as each process starts: the web process gets
// the shell's, and a limit the user set stays the user's.
test('the web process starts with the allocator arenas limited, unless the user set a limit', async (t) => {
  for (const [env, expected] of [[{}, 'MALLOC_ARENA_MAX=2'], [{ MALLOC_ARENA_MAX: '6' }, 'MALLOC_ARENA_MAX=6']]) {
    const app = await x.openApp(t, { env })
    const web = await waitFor(() => {
      const all = [app.pid]
      for (let i = 0; i < all.length && all.length < 64; i++) all.push(...childrenOf(all[i]))
      return all.find((pid) => {
        try {
          return readFileSync(`/proc/${pid}/comm`, 'utf8').startsWith('WebKitWebProces')
        } catch {
          return false
        }
      })
    }, { what: 'the web process' })
    const environment = readFileSync(`/proc/${web}/environ`, 'utf8').split('\0')
    assert.deepEqual(environment.filter((entry) => entry.startsWith('MALLOC_ARENA_MAX=')), [expected], JSON.stringify(env))
  }
})

test('the page comes from the executable alone', async (t) => {
  const dist = join(dirname(PROGRAM), 'dist')
  assert.ok(existsSync(join(dist, 'index.html')), `the built page is beside the program in ${dist}`)
  const folder = mkdtempSync(join(tmpdir(), 'velmora-lone-'))
  t.after(() => rmSync(folder, { recursive: true, force: true }))
  const copy = join(folder, 'velmora')
  copyFileSync(PROGRAM, copy)
  assert.deepEqual(readdirSync(folder), ['velmora'])

  const app = await x.openApp(t, { binary: copy })
  assert.equal(readlinkSync(`/proc/${app.pid}/exe`), copy)
  assert.equal(await app.session.url(), APP_START)

  // The start page and every file it names, byte for byte.
  const index = readFileSync(join(dist, 'index.html'), 'utf8')
  const named = [...index.matchAll(/(?:src|href)="(\/[^"]+)"/g)].map((m) => m[1])
  assert.ok(named.length >= 2, 'the start page names its script and stylesheet')
  const served = await app.session.executeAsync(
    `const done = arguments[arguments.length - 1];
     Promise.all(arguments[0].map(async (path) => {
       const response = await fetch(path);
       const digest = await crypto.subtle.digest('SHA-256', await response.arrayBuffer());
       return [path, response.status, Array.from(new Uint8Array(digest), (b) => b.toString(16).padStart(2, '0')).join('')];
     })).then(done, (e) => done(String(e)))`,
    [['/index.html', ...named]],
  )
  assert.ok(Array.isArray(served), String(served))
  for (const [path, status, digest] of served) {
    assert.equal(status, 200, path)
    assert.equal(digest, createHash('sha256').update(readFileSync(join(dist, path))).digest('hex'), path)
  }
  const missing = await app.session.executeAsync(
    `const done = arguments[0]; fetch('/assets/not-built.js').then((r) => done('status ' + r.status), () => done('failed'))`,
  )
  assert.equal(missing, 'failed')
})

describe('the drag marker', () => {
  let app
  // Fixed elements in the page's top-left area; positions are CSS pixels of the viewport.
  const LAYOUT = `
    const place = (id, marker, css) => {
      const el = document.createElement('div');
      el.id = id;
      if (marker !== null) el.setAttribute('data-shell-drag-region', marker);
      el.style.cssText = 'position:fixed;z-index:2147483647;background:#c33;' + css;
      return el;
    };
    const marked = place('marked', '', 'left:40px;top:40px;width:300px;height:120px');
    const child = place('child', null, 'position:absolute;left:220px;top:20px;width:60px;height:60px;background:#33c');
    marked.appendChild(child);
    document.body.append(marked, place('off', 'false', 'left:40px;top:200px;width:300px;height:80px'));
    window.__presses = [];
    window.addEventListener('mousedown', (e) => window.__presses.push([e.target.id, e.button, e.detail]), true);`
  const SPOT = { marked: [100, 100], child: [290, 90], off: [100, 240] }

  const cleanups = []
  before(async () => {
    // One app for the group: each case leaves the window as it found it.
    app = await x.openApp({ after: (fn) => cleanups.push(fn) })
    await app.session.execute(LAYOUT)
  })
  after(async () => {
    for (const fn of cleanups) await fn()
  })

  async function pointAt(id) {
    const g = await app.display.geometry(app.window)
    await app.display.xdotool('mousemove', g.x + SPOT[id][0], g.y + SPOT[id][1])
    await sleep(100)
    return g
  }

  async function presses() {
    return app.session.execute('return window.__presses.splice(0)')
  }

  async function clicks(id, count) {
    // Clicks closer together than the double-click time would count on.
    await sleep(600)
    await pointAt(id)
    await app.display.xdotool('click', '--repeat', count, '--delay', 120, 1)
  }

  for (const { name, id, button, moves } of [
    { name: 'a primary press on the marked element moves the window', id: 'marked', button: 1, moves: true },
    { name: 'a press on a child without the marker does nothing', id: 'child', button: 1, moves: false },
    { name: 'a marker whose value is "false" does nothing', id: 'off', button: 1, moves: false },
    { name: 'another button does nothing', id: 'marked', button: 2, moves: false },
  ]) {
    test(name, async () => {
      const start = await pointAt(id)
      await app.display.xdotool('mousedown', button)
      // The page's call has to reach the shell while the button is held.
      await sleep(400)
      for (const step of [1, 2, 3]) {
        await app.display.xdotool('mousemove', start.x + SPOT[id][0] + 40 * step, start.y + SPOT[id][1] + 30 * step)
        await sleep(80)
      }
      await app.display.xdotool('mouseup', button)
      await sleep(300)
      const end = await app.display.geometry(app.window)
      assert.deepEqual(await presses(), [[id, button - 1, 1]], 'the press reached the element')
      assert.deepEqual([end.x - start.x, end.y - start.y], moves ? [120, 90] : [0, 0])
      if (moves) await app.display.xdotool('windowmove', app.window, start.x, start.y)
    })
  }

  test('a double click maximises and the next restores; a third click does nothing', async () => {
    const { display, window } = app
    const maximized = (want) => waitFor(async () => (await display.isMaximized(window)) === want, { what: `maximised = ${want}`, timeoutMs: 3_000 })
    // At the screen's origin the element stays under the pointer when the
    // window grows, so a third click still counts as one.
    await display.xdotool('windowmove', window, 0, 0)
    await waitFor(async () => (await display.geometry(window)).x === 0, { what: 'the move to the origin' })

    await clicks('marked', 2)
    await maximized(true)
    const full = await display.geometry(window)
    assert.deepEqual([full.width, full.height], [1600, 1000])
    await clicks('marked', 2)
    await maximized(false)
    assert.deepEqual([(await display.geometry(window)).width, (await display.geometry(window)).height], [1060, 700])

    // Click counts 1, 2, 3: the second maximises, the third must not restore.
    await clicks('marked', 3)
    await maximized(true)
    await sleep(500)
    assert.equal(await display.isMaximized(window), true)
    assert.deepEqual((await presses()).slice(-3).map((p) => p[2]), [1, 2, 3])
    await clicks('marked', 2)
    await maximized(false)

    // Double clicks elsewhere leave the window alone.
    for (const id of ['child', 'off']) {
      await clicks(id, 2)
      await sleep(500)
      assert.equal(await display.isMaximized(window), false, id)
    }
  })
})
