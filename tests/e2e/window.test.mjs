// The window itself: size, frame, minimum size, the page from a lone copy of
// the executable, and the drag marker driven by real X pointer input.
import { after, before, describe, test } from 'node:test'
import assert from 'node:assert/strict'
import { copyFileSync, existsSync, mkdtempSync, readFileSync, readlinkSync, readdirSync, rmSync } from 'node:fs'
import { createHash } from 'node:crypto'
import { tmpdir } from 'node:os'
import { dirname, join } from 'node:path'
import { APP_START, PROGRAM, childrenOf, sleep, useDisplay, waitFor } from './harness.mjs'
import { transitionsDone } from './client.mjs'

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

describe('the band along the edges', () => {
  let app
  const HOME = { x: 200, y: 150, width: 1060, height: 700 }
  // A scrolling box against the right edge, so its scroll bar lies under the band.
  const SCROLLER = `
    const box = document.createElement('div');
    box.id = 'scroller';
    box.style.cssText = 'position:fixed;z-index:2147483647;right:0;top:300px;width:160px;height:300px;overflow-y:scroll;background:#246';
    box.innerHTML = '<div style="height:3000px"></div>';
    document.body.append(box);`

  const cleanups = []
  before(async () => {
    app = await x.openApp({ after: (fn) => cleanups.push(fn) })
    await app.session.execute(SCROLLER)
  })
  after(async () => {
    for (const fn of cleanups) await fn()
  })

  async function home() {
    const { display, window } = app
    await display.xdotool('windowsize', window, HOME.width, HOME.height)
    await display.xdotool('windowmove', window, HOME.x, HOME.y)
    await waitFor(async () => {
      const g = await display.geometry(window)
      return g.x === HOME.x && g.y === HOME.y && g.width === HOME.width && g.height === HOME.height
    }, { what: 'the window back at its place', timeoutMs: 5_000 })
  }

  // Window coordinates; the cursor shown there once the pointer has settled.
  async function pointAt([px, py]) {
    const g = await app.display.geometry(app.window)
    await app.display.xdotool('mousemove', g.x + px, g.y + py)
    await sleep(250)
    return app.display.cursor()
  }

  async function drag(from, [dx, dy]) {
    const g = await app.display.geometry(app.window)
    await pointAt(from)
    await app.display.xdotool('mousedown', 1)
    // The window manager takes the pointer once the shell's request arrives.
    await sleep(300)
    for (const step of [1, 2, 3]) {
      await app.display.xdotool('mousemove', g.x + from[0] + (dx * step) / 3, g.y + from[1] + (dy * step) / 3)
      await sleep(100)
    }
    await app.display.xdotool('mouseup', 1)
    await sleep(400)
    return app.display.geometry(app.window)
  }

  // `at` and `inward` in window coordinates of the 1060 x 700 window.
  for (const { name, at, inward, by, size, place } of [
    { name: 'the right edge', at: [1058, 200], inward: [-20, 0], by: [120, 0], size: [1180, 700], place: [200, 150] },
    { name: 'the bottom edge', at: [530, 698], inward: [0, -20], by: [0, 90], size: [1060, 790], place: [200, 150] },
    { name: 'the bottom-right corner', at: [1057, 697], inward: [-20, -20], by: [90, 60], size: [1150, 760], place: [200, 150] },
    { name: 'the top-left corner', at: [2, 2], inward: [20, 20], by: [-70, -50], size: [1130, 750], place: [130, 100] },
    { name: 'the top edge, no lower than the minimum', at: [530, 1], inward: [0, 20], by: [0, 200], size: [1060, 650], place: [200, 200] },
    { name: 'the left edge, no narrower than the minimum', at: [1, 400], inward: [20, 0], by: [300, 0], size: [1024, 700], place: [236, 150] },
  ]) {
    test(`${name} shows a resize cursor and resizes the window`, async () => {
      await home()
      const inside = await pointAt([at[0] + inward[0], at[1] + inward[1]])
      const band = await pointAt(at)
      assert.notEqual(band.digest, inside.digest, 'the band shows a cursor of its own')
      const end = await drag(at, by)
      assert.deepEqual({ size: [end.width, end.height], place: [end.x, end.y] }, { size, place })
      // Back inside, the page's own cursor returns.
      assert.equal((await pointAt([530, 200])).digest, (await pointAt([531, 201])).digest)
    })
  }

  test('an edge and a corner show different cursors', async () => {
    await home()
    const shapes = new Set()
    for (const at of [[1058, 200], [530, 698], [1057, 697], [2, 2]]) shapes.add((await pointAt(at)).digest)
    assert.equal(shapes.size, 4)
  })

  test('a scroll bar under the band scrolls and the window keeps its size, also for a pointer come from outside', async () => {
    await home()
    const page = await pointAt([700, 320])
    // Over the bar first, outside the band, as a pointer comes from inside.
    await pointAt([1054, 320])
    const onBar = await pointAt([1058, 320])
    assert.equal(onBar.digest, page.digest, 'no resize cursor over the scroll bar')
    const end = await drag([1058, 320], [0, 120])
    assert.deepEqual([end.width, end.height], [HOME.width, HOME.height])
    assert.ok(await app.session.execute("return document.getElementById('scroller').scrollTop") > 0, 'the box scrolled')

    // Straight from outside the window onto the bar and pressed at once,
    // before the page can have said what lies there.
    await app.session.execute("document.getElementById('scroller').scrollTop = 0")
    const g = await app.display.geometry(app.window)
    await app.display.xdotool('mousemove', g.x + 1200, g.y + 320)
    await sleep(300)
    await app.display.xdotool('mousemove', g.x + 1058, g.y + 320, 'mousedown', 1)
    for (const step of [1, 2, 3]) {
      await app.display.xdotool('mousemove', g.x + 1058, g.y + 320 + 40 * step)
      await sleep(100)
    }
    await app.display.xdotool('mouseup', 1)
    await sleep(400)
    const after = await app.display.geometry(app.window)
    assert.deepEqual([after.width, after.height], [HOME.width, HOME.height])
    assert.ok(await app.session.execute("return document.getElementById('scroller').scrollTop") > 0, 'the box scrolled from a pointer come from outside')
  })

  test('the title bar buttons lie clear of the band and take presses at their edge; maximised, the band is gone', async () => {
    await home()
    const { display, window } = app
    // Away from the buttons, so none is grown by the pointer over it.
    await pointAt([530, 300])
    await transitionsDone(app.session)
    const buttons = await app.session.execute(`
      return [...document.querySelectorAll('.titlebar-right .titlebar-button')].map((b) => {
        const r = b.getBoundingClientRect();
        // A pixel in from the round edge, at its top and at its right.
        const hit = (x, y) => document.elementFromPoint(x, y)?.closest('.titlebar-button') === b;
        return { icon: b.textContent, top: r.top, right: innerWidth - r.right, edgesHit: hit(r.left + r.width / 2, r.top + 1) && hit(r.right - 1, r.top + r.height / 2) };
      })`)
    assert.deepEqual(buttons.map((b) => b.icon), ['minimize', 'stop', 'close'])
    for (const b of buttons) {
      // The band reaches 5 px in.
      assert.ok(b.top >= 10 && b.right >= 20, `${b.icon} is ${b.top} px from the top and ${b.right} px from the right`)
      assert.ok(b.edgesHit, `${b.icon} takes a press at its top and right edges: ${JSON.stringify(b)}`)
    }
    const stop = await app.session.execute(`const r = [...document.querySelectorAll('.titlebar-button')].find((b) => b.textContent === 'stop').getBoundingClientRect();
      return [Math.round(r.left + r.width / 2), Math.ceil(r.top)]`)
    const pressStop = async () => {
      await pointAt(stop)
      await display.xdotool('click', 1)
    }
    await pressStop()
    await waitFor(() => display.isMaximized(window), { what: 'the window maximised by its button', timeoutMs: 5_000 })
    const full = await display.geometry(window)
    assert.deepEqual([full.width, full.height], [1600, 1000])

    const inside = await pointAt([1500, 200])
    assert.equal((await pointAt([1598, 200])).digest, inside.digest, 'no resize cursor while maximised')
    const end = await drag([1598, 200], [-200, 0])
    assert.deepEqual([end.x, end.y, end.width, end.height], [0, 0, 1600, 1000])
    assert.equal(await display.isMaximized(window), true)

    // The button's top pixel now lies 12 px below the screen's top.
    const again = await app.session.execute(`const r = [...document.querySelectorAll('.titlebar-button')].find((b) => b.textContent === 'stop').getBoundingClientRect();
      return [Math.round(r.left + r.width / 2), Math.ceil(r.top)]`)
    stop.splice(0, 2, ...again)
    await sleep(600)
    await pressStop()
    await waitFor(async () => !(await display.isMaximized(window)), { what: 'the window restored by its button', timeoutMs: 5_000 })
  })
})
