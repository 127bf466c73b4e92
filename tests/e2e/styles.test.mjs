// The stylesheet on the real page: theme properties, cards per row at the
// size rules' widths, the icon font, and where styles and fonts come from.
import { after, before, describe, test } from 'node:test'
import assert from 'node:assert/strict'
import { mkdirSync, readFileSync } from 'node:fs'
import { tmpdir } from 'node:os'
import { dirname, join } from 'node:path'
import { fileURLToPath } from 'node:url'
import { APP_ORIGIN, PROGRAM, saveWindowShot, sleep, startBuiltStandin, useDisplay, waitFor } from './harness.mjs'

const x = useDisplay({ before, after })
const SHOTS = join(tmpdir(), 'velmora-e2e-shots')

// Every custom property the root rule of the themes file declares.
const themesCss = readFileSync(fileURLToPath(new URL('../../frontend/src/styles/themes.css', import.meta.url)), 'utf8')
const declared = (selector) => Object.fromEntries(
  [...themesCss.match(new RegExp(`${selector}\\s*{([^}]*)}`))[1].matchAll(/(--[\w-]+)\s*:\s*([^;]+);/g)].map((m) => [m[1], m[2].trim()]),
)
const ROOT = declared(':root')
const LIGHT = declared('\\.theme-light')
const PROPERTIES = Object.keys(ROOT)

describe('the start page', () => {
  let app
  let standin
  const cleanups = []
  before(async () => {
    standin = await startBuiltStandin()
    cleanups.push(() => standin.stop())
    app = await x.openApp({ after: (fn) => cleanups.push(fn) })
    await app.session.executeAsync('document.fonts.ready.then(() => arguments[0]())')
  })
  after(async () => {
    for (const fn of cleanups.reverse()) await fn()
  })

  const setTheme = (name) => app.session.execute('document.documentElement.className = arguments[0]', [name])

  test('each theme changes the custom properties it owns and no others', async () => {
    assert.equal(PROPERTIES.length, 50)
    // The light theme restates all fifty; a value it shares with dark cannot show as a change.
    assert.deepEqual(Object.keys(LIGHT).sort(), [...PROPERTIES].sort())
    const read = () => app.session.execute(
      'const s = getComputedStyle(document.documentElement); return arguments[0].map((p) => s.getPropertyValue(p).trim())',
      [PROPERTIES],
    )
    await setTheme('')
    const base = await read()
    assert.ok(base.every(Boolean), 'every property has a value without a theme')
    for (const [theme, changed] of [
      ['theme-dark', []],
      ['theme-light', PROPERTIES.filter((p) => LIGHT[p] !== ROOT[p])],
      ['theme-transparent', ['--bg-color-1', '--bg-color-2', '--titlebar-darkness-color1', '--titlebar-darkness-color2']],
    ]) {
      await setTheme(theme)
      const values = await read()
      assert.deepEqual(PROPERTIES.filter((p, i) => values[i] !== base[i]), changed, theme)
    }
    await setTheme('theme-dark')
  })

  test('cards per row follow the size rules', async () => {
    // A frame's viewport is its own width, so the real stylesheet meets every width the screen cannot give.
    const href = await app.session.execute('return document.querySelector(\'link[rel="stylesheet"]\').href')
    const perRow = (width) => app.session.executeAsync(
      `const [href, width, done] = arguments;
       const frame = document.createElement('iframe');
       frame.style.cssText = 'position:fixed;left:0;top:0;border:0;height:600px;width:' + width + 'px';
       const cards = '<div class="index-block-content-element"><div class="index-block-content-element-image"></div></div>'.repeat(12);
       frame.srcdoc = '<!doctype html><link rel="stylesheet" href="' + href + '"><body style="margin:0;overflow:hidden"><div class="index-block-content">' + cards + '</div>';
       frame.onload = () => {
         const tops = [...frame.contentDocument.querySelectorAll('.index-block-content-element')].map((e) => e.getBoundingClientRect().top);
         frame.remove();
         done(tops.filter((top) => top === tops[0]).length);
       };
       document.body.append(frame);`,
      [href, width],
    )
    const widths = [[400, 1], [500, 1], [501, 2], [900, 2], [901, 3], [1500, 3], [1501, 4], [1900, 4], [1901, 5], [2216, 5], [2217, 6], [2600, 6]]
    const seen = []
    for (const [width] of widths) seen.push([width, await perRow(width)])
    assert.deepEqual(seen, widths)
  })

  test('icons render in the shipped icon font, not as their words', async () => {
    const icons = await app.session.execute(
      `return [...document.querySelectorAll('.titlebar .material-symbols-rounded')].map((e) => {
         const r = e.getBoundingClientRect();
         return [e.textContent, r.width, r.height, parseFloat(getComputedStyle(e).fontSize)];
       })`,
    )
    assert.ok(icons.some(([name]) => name === 'home'), JSON.stringify(icons))
    for (const [name, width, , size] of icons) {
      assert.ok(size >= 12, `${name}: font size ${size}`)
      assert.ok(Math.abs(width - size) <= 2, `${name}: ${width} px wide at ${size} px`)
    }
    assert.equal(await app.session.execute(
      'return [...document.fonts].some((f) => /Material Symbols Rounded/.test(f.family) && f.status === "loaded")',
    ), true)
  })

  test('every icon the sources name draws as one glyph of the shipped font', async () => {
    // The build keeps only the icons the sources name and lists them here.
    const names = readFileSync(join(dirname(PROGRAM), 'icon-names.txt'), 'utf8').split('\n').filter(Boolean)
    for (const name of ['home', 'close', 'minimize', 'settings']) assert.ok(names.includes(name), `${name} is kept`)
    const drawn = await app.session.executeAsync(
      `const done = arguments[arguments.length - 1];
       const box = document.createElement('div');
       for (const name of arguments[0]) {
         const icon = document.createElement('span');
         icon.className = 'material-symbols-rounded';
         icon.style.fontSize = '24px';
         icon.textContent = name;
         box.append(icon);
       }
       document.body.append(box);
       document.fonts.ready.then(() => {
         const widths = [...box.children].map((e) => [e.textContent, e.getBoundingClientRect().width]);
         box.remove();
         done(widths);
       });`,
      [names],
    )
    const wide = drawn.filter(([, width]) => Math.abs(width - 24) > 2)
    assert.deepEqual(wide, [], 'drawn as words, not icons')
  })

  test('styles and fonts come from the application alone', async () => {
    const sources = await app.session.execute(
      `const urls = [...performance.getEntriesByType('resource')].map((e) => e.name);
       for (const sheet of document.styleSheets) {
         if (sheet.href) urls.push(sheet.href);
         const walk = (rules) => {
           for (const rule of rules) {
             if (rule.styleSheet) { if (rule.styleSheet.href) urls.push(rule.styleSheet.href); walk(rule.styleSheet.cssRules) }
             else if (rule instanceof CSSFontFaceRule) for (const m of rule.cssText.matchAll(/url\\("?([^")]+)"?\\)/g)) urls.push(new URL(m[1], sheet.href).href);
             else if (rule.cssRules) walk(rule.cssRules);
           }
         };
         walk(sheet.cssRules);
       }
       return urls`,
    )
    assert.ok(sources.some((url) => url.endsWith('.css')) && sources.some((url) => url.endsWith('.woff2')), JSON.stringify(sources.slice(0, 5)))
    assert.deepEqual(sources.filter((url) => !url.startsWith(`${APP_ORIGIN}/`)), [])
    // Signed out, the start page asks no host for anything.
    assert.deepEqual(standin.log.map((e) => `${e.host} ${e.url}`), [])
  })

  test('the login page in each theme', async (t) => {
    mkdirSync(SHOTS, { recursive: true })
    for (const theme of ['theme-dark', 'theme-light', 'theme-transparent']) {
      await setTheme(theme)
      await sleep(300)
      await saveWindowShot(app.display, app.window, join(SHOTS, `styles-login-${theme}.png`))
    }
    await setTheme('theme-dark')
    t.diagnostic(`screenshots in ${SHOTS}`)
  })
})
