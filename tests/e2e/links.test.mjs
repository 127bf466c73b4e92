// Which clicked links go to the system's default handler: the profile's
// recording stand-in of it writes down every address it is started with.
import { after, before, describe, test } from 'node:test'
import assert from 'node:assert/strict'
import { APP_START, sleep, useDisplay, waitFor } from './harness.mjs'
import { KEY, elementOrigin, keys, pointer } from './webdriver.mjs'

const x = useDisplay({ before, after })

const SENTINEL = 'https://sentinel.example/after'

describe('link hand-off', () => {
  let app
  const cleanups = []
  before(async () => {
    app = await x.openApp({ after: (fn) => cleanups.push(fn) })
    await app.session.execute(`
      window.__stayed = true;
      window.__place = (href, target, sentinel) => {
        document.getElementById('case')?.remove();
        const a = document.createElement('a');
        a.id = 'case';
        a.href = href;
        if (target) a.target = target;
        a.textContent = 'case';
        a.style.cssText = 'position:fixed;left:200px;top:200px;width:200px;height:40px;display:block;z-index:2147483647;background:#ee3';
        document.body.append(a);
        const s = document.getElementById('sentinel') || document.createElement('a');
        s.id = 'sentinel';
        s.href = sentinel;
        s.target = '_blank';
        s.textContent = 'sentinel';
        s.style.cssText = 'position:fixed;left:200px;top:300px;width:200px;height:40px;display:block;z-index:2147483647;background:#3e3';
        document.body.append(s);
      };`)
  })
  after(async () => {
    for (const fn of cleanups) await fn()
  })

  async function clickWith(id, modifier, button) {
    const element = await app.session.find(`#${id}`)
    if (button === 'middle') {
      // A real middle click: WebDriver's pointer does not carry other buttons through.
      const g = await app.display.geometry(app.window)
      await app.display.xdotool('mousemove', g.x + 300, g.y + 220)
      await sleep(100)
      await app.display.xdotool('click', 2)
      return
    }
    const actions = []
    if (modifier) actions.push(keys('keyboard', [{ down: modifier }, { pause: 0 }, { pause: 0 }, { pause: 0 }, { up: modifier }]))
    actions.push(pointer('mouse', [{ pause: 0 }, { x: 0, y: 0, origin: elementOrigin(element) }, { down: 0 }, { up: 0 }, { pause: 0 }]))
    await app.session.perform(actions)
    await app.session.releaseActions()
  }

  for (const { name, href, target, modifier, button, handed } of [
    { name: 'new-window https link to another origin', href: 'https://other.example/watch?id=1', target: '_blank', handed: true },
    { name: 'new-window http link', href: 'http://127.0.0.1:9/page', target: '_blank', handed: true },
    { name: 'new-window mailto link', href: 'mailto:team@example.org', target: '_blank', handed: true },
    { name: 'new-window tel link', href: 'tel:+10000000000', target: '_blank', handed: true },
    { name: 'Ctrl+click on a link without target', href: 'https://other.example/ctrl', modifier: KEY.control, handed: true },
    { name: 'Shift+click on a link without target', href: 'https://other.example/shift', modifier: KEY.shift, handed: true },
    { name: 'new-window link of the page\'s own origin', href: 'app://localhost/index.html#same', target: '_blank', handed: false },
    { name: 'new-window file link', href: 'file:///etc/hostname', target: '_blank', handed: false },
    { name: 'Ctrl+click on a file link', href: 'file:///etc/hostname', modifier: KEY.control, handed: false },
    { name: 'plain click on a link without target', href: 'https://other.example/plain', handed: false },
    { name: 'Alt+click on a new-window link', href: 'https://other.example/alt', target: '_blank', modifier: KEY.alt, handed: false },
    { name: 'Meta+click on a new-window link', href: 'https://other.example/meta', target: '_blank', modifier: KEY.meta, handed: false },
    { name: 'middle click on a new-window link', href: 'https://other.example/middle', target: '_blank', button: 'middle', handed: false },
  ]) {
    test(name, async () => {
      const before = app.profile.opened().length
      const sentinel = `${SENTINEL}?n=${before}`
      await app.session.execute('window.__place(arguments[0], arguments[1], arguments[2])', [href, target ?? '', sentinel])
      await clickWith('case', modifier, button)
      let expected = [href]
      if (!handed) {
        // A link that is handed over would show up before the sentinel's.
        await sleep(300)
        await clickWith('sentinel')
        expected = [sentinel]
      }
      await waitFor(() => app.profile.opened().length >= before + 1, { what: 'the default handler to be started' })
      await sleep(300)
      assert.deepEqual(app.profile.opened().slice(before), expected)
      await waitFor(async () => (await app.session.url()) === APP_START, { what: 'the page to stay', timeoutMs: 5_000 })
      assert.deepEqual(await app.session.execute('return [location.href, window.__stayed]'), [APP_START, true])
    })
  }
})
