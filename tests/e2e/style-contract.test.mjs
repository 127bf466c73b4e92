// Where rule sets meet on one element, the computed values must still be the
// ones the design gives: a table of elements of the landed pages, read
// through the real program in each theme at the smallest and a large window.
// Pages that land later add their rows to LOGIN_ROWS or SIGNED_IN_ROWS.
import { after, before, describe, test } from 'node:test'
import assert from 'node:assert/strict'
import { mkdirSync, writeFileSync } from 'node:fs'
import { dirname, join } from 'node:path'
import { PROGRAM, Profile, saveWindowShot, sleep, startBuiltStandin, useDisplay, waitFor } from './harness.mjs'
import { ELEMENT_KEY } from './webdriver.mjs'
import { clickText, passwordSignIn, pressInBar, resizeWindow, transitionsDone as transitionsDoneIn } from './client.mjs'

const x = useDisplay({ before, after })
// Kept with the build the run tested, so the pictures go with its results.
const SHOTS = join(dirname(PROGRAM), 'e2e-shots')
const THEMES = ['theme-dark', 'theme-light', 'theme-transparent']
const SIZES = [[1024, 650], [1600, 1000]]

// A row: the element (first match of `css`), the declarations whose computed
// longhands it must have (values may use the theme's custom properties), and
// named geometry checks (GEOMETRY below).
const LOGIN_ROWS = [
  {
    name: 'login field',
    css: '.auth-input-input',
    style: { 'outline-style': 'none', border: '1px solid #3f3f3f', 'background-color': 'transparent', padding: '15px 25px', 'border-radius': '50px', 'z-index': '2' },
    geometry: ['fullWidthOfParent'],
  },
  {
    name: 'login field label',
    css: '.auth-input-label',
    style: { 'font-size': '11px', 'font-weight': '600', 'border-radius': '50px', 'background-color': 'var(--input-hint-bg)', color: 'var(--contrast-input-color)', padding: '2px 8px', 'margin-bottom': '9px', 'z-index': '1' },
    geometry: ['labelOverField'],
  },
  { name: 'login heading', css: '.auth_text', style: { 'font-size': '36px', 'font-weight': '600', color: 'var(--main-text)', 'margin-bottom': '20px' } },
  {
    name: 'login buttons',
    css: '.auth-choose-buttons button',
    style: { padding: '10px 16px', 'border-radius': '50px', 'border-style': 'none', 'font-weight': '600', 'background-color': 'var(--base-button-bg)', color: 'var(--base-button-color)' },
  },
  { name: 'login page', css: 'body', geometry: ['noScroll', 'logoBoxIsDrawnBox'] },
]

const SIGNED_IN_ROWS = [
  {
    name: 'navigation button',
    css: '.navigation-button:not(.active)',
    style: { padding: '0 10px', 'font-size': '14px', color: 'var(--titlebar-button-text)', 'background-color': 'var(--titlebar-button-bg)', 'text-align': 'left' },
    geometry: ['size38', 'iconCentred'],
  },
  {
    name: 'active navigation button',
    css: '.navigation-button.active',
    style: { color: 'var(--titlebar-active-button-text)', 'background-color': 'var(--titlebar-active-button-bg)' },
  },
  { name: 'navigation label', css: '.navigation-button p', style: { 'margin-top': '0', 'margin-bottom': '0' } },
  {
    name: 'title-bar button',
    css: '.titlebar-button',
    style: { 'border-radius': '50px', color: 'var(--titlebar-button-text)', 'background-color': 'var(--titlebar-button-bg)' },
    geometry: ['size32', 'iconCentred'],
  },
  { name: 'title-bar icon', css: '.titlebar-button .material-symbols-rounded', style: { 'font-size': '14px' } },
  // The card's ratio is a minimum: its text block below the picture makes it taller.
  { name: 'card', css: '.index-block-content-element', style: { 'border-radius': '18px', 'aspect-ratio': '16 / 9' } },
  {
    name: 'card picture',
    css: '.index-block-content-element-image',
    style: { 'border-radius': '20px', 'background-color': 'var(--button-bg)' },
    geometry: ['aspect16by9'],
  },
  {
    name: 'card title',
    css: '.index-block-content-element-info-title',
    style: { 'font-size': '16px', 'font-weight': '500', color: 'var(--main-text2)', 'margin-top': '0', 'margin-bottom': '0', 'text-align': 'left' },
  },
  // The header's own title is larger by an inline size; a home block's title is not.
  { name: 'block title', css: '.index-page-block-title:has(+ .index-block-content)', style: { 'font-size': '18px', 'font-weight': '600', color: 'var(--main-text)', 'margin-top': '0' } },
  { name: 'page area', css: '.page', style: { 'background-color': 'var(--bg-color-2)' } },
  // The profile's "wallpaper" is an empty file: no picture.
  { name: 'background picture layer', css: '.page_image', style: { 'background-image': 'none', opacity: '0.1', 'z-index': '-10' } },
]

// Page "my": the tab row, then the history tab, then the new-folder form,
// whose field also carries "search_input" (earlier in the stylesheet).
const MY_TAB_ROWS = [
  { name: 'tab row', css: '.index-block-top-buttons', style: { display: 'flex', 'flex-wrap': 'wrap', 'align-items': 'center', gap: '10px', 'margin-bottom': '20px' } },
  {
    name: 'tab',
    css: '.page_tab:not(.active)',
    style: { 'background-color': 'var(--button-bg)', color: 'var(--main-text)', 'border-radius': '10px', 'font-size': '12px', padding: '9px 15px', 'white-space': 'nowrap' },
  },
  { name: 'current tab', css: '.page_tab.active', style: { 'background-color': '#ffd2d7', color: 'black' } },
  { name: 'tab separator', css: '.tab_sep', style: { width: '1px', height: '18px', 'background-color': 'var(--bg-hover)' } },
  { name: 'tab heading', css: '.index-block > .index-page-block-title', style: { 'margin-top': '0' } },
]
const MY_HISTORY_ROWS = [
  {
    name: 'history entry',
    css: '.history_el',
    style: { 'max-width': '390px', 'border-radius': '12px', 'background-color': '#191919', padding: '14px 20px', display: 'flex', 'justify-content': 'space-between', position: 'relative', overflow: 'hidden', cursor: 'pointer' },
  },
  { name: 'history shade', css: '.history_el_b', style: { position: 'absolute', left: '0', 'background-color': '#ffd2d733', 'z-index': '1' }, geometry: ['fullHeightOfParent'] },
  { name: 'history poster', css: '.history_el_poster', style: { 'z-index': '2', height: '60px', 'aspect-ratio': '3 / 4', 'border-radius': '8px', 'background-size': 'cover' } },
  { name: 'history info', css: '.history_el_info', style: { 'z-index': '2', display: 'flex', 'flex-direction': 'column', padding: '0 20px' } },
  { name: 'history title', css: '.history_el_anime_title', style: { 'font-size': '14px', 'font-weight': '500', color: 'white', 'text-align': 'left', 'margin-top': '2px', 'margin-bottom': '2px' } },
  { name: 'history episode', css: '.history_el_anime_desc', style: { 'font-size': '12px', color: '#ccc' } },
  { name: 'history times', css: '.history_el_times', style: { 'z-index': '2', 'font-size': '14px', 'font-weight': '500', color: '#eee' } },
  { name: 'history times separator', css: '.history_times_sep', style: { padding: '0 5px', color: '#aaa' } },
]
const MY_FORM_ROWS = [
  { name: 'folder form group', css: '.folders_edit_el', style: { display: 'flex', 'flex-direction': 'column', gap: '10px' } },
  { name: 'folder form label', css: '.folders_edit_title', style: { 'font-size': '14px', 'font-weight': '500', 'text-align': 'left', margin: '0', color: 'var(--main-text)' } },
  {
    name: 'folder form field',
    css: '.folders_edit_el input',
    style: { width: '200px', 'margin-bottom': '10px', padding: '16px 22px', 'outline-style': 'none', 'border-style': 'none', 'background-color': 'var(--contrast-input-bg)', color: 'var(--contrast-input-color)', 'border-radius': '50px', 'font-weight': '500' },
  },
  { name: 'folder form button', css: '.folders_edit_el button', geometry: ['narrowerThanParent'] },
]
// The settings page: its titles and a field that also carries "search_input".
const SETTINGS_ROWS = [
  { name: 'settings tab row', css: '.index-block-top-buttons', style: { 'margin-top': '20px', 'margin-bottom': '0' } },
  { name: 'settings title', css: '.settings-setting-title', style: { 'margin-top': '30px', 'margin-bottom': '5px' } },
  { name: 'settings field', css: '.settings-value-input', style: { width: '200px', 'margin-bottom': '10px', padding: '16px 22px', 'border-radius': '50px', 'background-color': 'var(--contrast-input-bg)' } },
  { name: 'settings button row', css: '.settings-horizontal-buttons', style: { display: 'flex', gap: '10px' } },
]

// Rows of the navigation bar while the pointer is over it.
const OPEN_BAR_ROWS = [
  { name: 'open navigation bar', css: '.navigation', style: { width: '255px', 'background-color': 'var(--bg-color-1)', 'border-radius': '12px' } },
  { name: 'open navigation button', css: '.navigation-button:not(.active)', style: { padding: '0 16px' }, geometry: ['iconAndLabelOneRow'] },
]

// Runs in the page: for each row, the mismatches between the element's
// computed longhands and those of a probe given the expected declarations,
// and the geometry checks that fail.
const CHECK_ROWS = `
const [rows] = arguments;
const round = (v) => Math.round(v * 10) / 10;
const box = (el) => el.getBoundingClientRect();
const centreY = (r) => r.top + r.height / 2;
const centreX = (r) => r.left + r.width / 2;
const icon = (el) => el.querySelector('.material-symbols-rounded');
const GEOMETRY = {
  fullWidthOfParent: (el) => Math.abs(box(el).width - el.parentElement.getBoundingClientRect().width) <= 0.5 || 'width ' + round(box(el).width) + ' of ' + round(box(el.parentElement).width),
  // The unused field's label sits over it; the field must let it show through.
  labelOverField: (el) => {
    const field = el.parentElement.querySelector('.auth-input-input');
    const l = box(el), f = box(field);
    if (!(l.top >= f.top - 0.5 && l.bottom <= f.bottom + 0.5)) return 'label ' + round(l.top) + '..' + round(l.bottom) + ' not over the field ' + round(f.top) + '..' + round(f.bottom);
    const bg = getComputedStyle(field).backgroundColor;
    return /rgba\\(0, 0, 0, 0\\)|transparent/.test(bg) || 'the field covers its label with ' + bg;
  },
  noScroll: () => (document.documentElement.scrollHeight <= innerHeight && document.documentElement.scrollWidth <= innerWidth) || 'document ' + document.documentElement.scrollWidth + ' x ' + document.documentElement.scrollHeight + ' in ' + innerWidth + ' x ' + innerHeight,
  // The space the logo takes in the column is the space it is drawn in (its beat aside).
  logoBoxIsDrawnBox: () => {
    const logo = document.querySelector('.auth_container img');
    const next = logo.nextElementSibling.getBoundingClientRect();
    const drawn = logo.getBoundingClientRect();
    const slot = next.top - logo.parentElement.getBoundingClientRect().top;
    return Math.abs(slot - drawn.height) <= drawn.height * 0.2 || 'the logo takes ' + round(slot) + ' px and is drawn in ' + round(drawn.height);
  },
  size38: (el) => (round(box(el).width) === 38 && round(box(el).height) === 38) || round(box(el).width) + ' x ' + round(box(el).height),
  size32: (el) => (round(box(el).width) === 32 && round(box(el).height) === 32) || round(box(el).width) + ' x ' + round(box(el).height),
  iconCentred: (el) => {
    const i = box(icon(el)), b = box(el);
    return Math.abs(centreY(i) - centreY(b)) <= 1 || 'icon centre ' + round(centreY(i) - b.top) + ' in ' + round(b.height);
  },
  iconAndLabelOneRow: (el) => {
    const i = box(icon(el)), p = box(el.querySelector('p'));
    if (Math.abs(centreY(i) - centreY(p)) > 1.5) return 'icon centre ' + round(centreY(i)) + ', label centre ' + round(centreY(p));
    if (Math.abs(centreY(i) - centreY(box(el))) > 1) return 'the row is not centred in the button';
    return Math.abs(p.left - i.right - 6) <= 1 || 'gap ' + round(p.left - i.right);
  },
  fullHeightOfParent: (el) => Math.abs(box(el).height - box(el.parentElement).height) <= 0.5 || 'height ' + round(box(el).height) + ' of ' + round(box(el.parentElement).height),
  narrowerThanParent: (el) => box(el).width < box(el.parentElement).width - 1 || 'width ' + round(box(el).width) + ' of ' + round(box(el.parentElement).width),
  aspect16by9: (el) => Math.abs(box(el).width / box(el).height - 16 / 9) < 0.02 || round(box(el).width) + ' x ' + round(box(el).height),
};
const probe = document.createElement('div');
probe.style.cssText = 'position:absolute;visibility:hidden';
document.body.append(probe);
const out = [];
for (const row of rows) {
  const el = document.querySelector(row.css);
  if (!el) { out.push(row.name + ': no element ' + row.css); continue; }
  const actual = getComputedStyle(el);
  for (const [property, value] of Object.entries(row.style ?? {})) {
    probe.removeAttribute('style');
    probe.style.cssText = 'position:absolute;visibility:hidden';
    probe.style.setProperty(property, value);
    const longhands = [...probe.style].filter((name) => name !== 'position' && name !== 'visibility');
    const wanted = getComputedStyle(probe);
    for (const name of longhands) {
      if (actual.getPropertyValue(name) !== wanted.getPropertyValue(name)) out.push(row.name + ': ' + name + ' is ' + actual.getPropertyValue(name) + ', not ' + wanted.getPropertyValue(name) + ' (' + property + ': ' + value + ')');
    }
  }
  for (const check of row.geometry ?? []) {
    const verdict = GEOMETRY[check](el);
    if (verdict !== true) out.push(row.name + ': ' + check + ': ' + verdict);
  }
}
probe.remove();
return out;`

describe('computed styles where rule sets meet', () => {
  let app
  const cleanups = []
  before(async () => {
    const standin = await startBuiltStandin()
    cleanups.push(() => standin.stop())
    const profile = new Profile()
    const dataDir = join(profile.dataHome, 'net.velmora.papp')
    mkdirSync(dataDir, { recursive: true })
    writeFileSync(join(dataDir, 'wallpaper'), Buffer.alloc(0))
    app = await x.openApp({ after: (fn) => cleanups.push(fn) }, { profile })
    await app.session.executeAsync('document.fonts.ready.then(() => arguments[0]())')
    mkdirSync(SHOTS, { recursive: true })
  })
  after(async () => {
    for (const fn of cleanups.reverse()) await fn()
  })

  const setTheme = (name) => app.session.execute('document.documentElement.className = arguments[0]', [name])
  const check = (rows) => app.session.execute(CHECK_ROWS, [rows])
  const transitionsDone = () => transitionsDoneIn(app.session)
  const resize = (size) => resizeWindow(app, size)

  // Every row in every theme at every size; the pictures are taken on the way.
  async function table(rows, shot) {
    const failures = []
    for (const size of SIZES) {
      await resize(size)
      for (const theme of THEMES) {
        await setTheme(theme)
        // Transitions of .3 s run on theme changes; on a loaded machine they may take longer.
        await transitionsDone()
        for (const failure of await check(rows)) failures.push(`${theme} ${size.join('x')}: ${failure}`)
        if (shot) await saveWindowShot(app.display, app.window, join(SHOTS, `${shot}-${theme}-${size.join('x')}.png`))
      }
    }
    return failures
  }

  test('the login page', async () => {
    // The form opens after the logo's first beat.
    await waitFor(() => app.session.execute("return getComputedStyle(document.querySelector('.auth_container_2')).maxHeight === '1000px'"), { what: 'the login form to open' })
    assert.deepEqual(await table(LOGIN_ROWS, 'login'), [])
    assert.equal(await app.session.execute('return document.documentElement.lang'), 'en')
  })

  test('the signed-in frame and home page', async () => {
    await passwordSignIn(app.session)
    await waitFor(() => app.session.execute("return document.querySelectorAll('.index-block-content-element-info-title').length > 0"), { what: 'the home page cards', timeoutMs: 20_000 })
    assert.deepEqual(await table(SIGNED_IN_ROWS), [])
  })

  test('the open navigation bar', async () => {
    const failures = []
    for (const size of SIZES) {
      await resize(size)
      for (const theme of THEMES) {
        await setTheme(theme)
        await app.session.perform([{ type: 'pointer', id: 'mouse', parameters: { pointerType: 'mouse' }, actions: [
          { type: 'pointerMove', duration: 0, origin: { [ELEMENT_KEY]: await app.session.find('.navigation') }, x: 0, y: 0 }] }])
        await waitFor(() => app.session.execute("return getComputedStyle(document.querySelector('.navigation')).width === '255px'"), { what: 'the bar to open' })
        // The labels grow in over .3 s.
        await transitionsDone()
        for (const failure of await check(OPEN_BAR_ROWS)) failures.push(`${theme} ${size.join('x')}: ${failure}`)
        await saveWindowShot(app.display, app.window, join(SHOTS, `navigation-open-${theme}-${size.join('x')}.png`))
        await app.session.perform([{ type: 'pointer', id: 'mouse', parameters: { pointerType: 'mouse' }, actions: [
          { type: 'pointerMove', duration: 0, origin: 'viewport', x: size[0] - 50, y: size[1] - 50 }] }])
        await waitFor(() => app.session.execute("return getComputedStyle(document.querySelector('.navigation')).width === '50px'"), { what: 'the bar to close' })
      }
    }
    assert.deepEqual(failures, [])
  })

  test('page "my" and the settings page', async () => {
    const go = (css, text) => app.session.execute(
      'const b = [...document.querySelectorAll(arguments[0])].find((e) => e.textContent.includes(arguments[1])); b?.click(); return !!b', [css, text])
    const shows = (css) => waitFor(() => app.session.execute('return !!document.querySelector(arguments[0])', [css]), { what: css })
    const failures = []
    await waitFor(() => go('.navigation-button', 'Библиотека'), { what: 'the library button' })
    await shows('.tab_sep')
    failures.push(...await table(MY_TAB_ROWS))
    await go('.page_tab', 'История')
    await shows('.history_el .history_el_b')
    failures.push(...await table(MY_HISTORY_ROWS))
    await go('.page_tab', '+')
    await shows('.folders_edit_el input')
    failures.push(...await table(MY_FORM_ROWS))
    await pressInBar(app.session, '.nav-user-settings')
    await shows('.settings-value-input')
    failures.push(...await table(SETTINGS_ROWS))
    assert.deepEqual(failures, [])
  })

  test('the profile\'s level row opens the snake game, which runs', async () => {
    await pressInBar(app.session, '.nav-user')
    await clickText(app.session, '.profile-under-stats-el-left', 'Уровень')
    await waitFor(() => app.session.execute("return document.querySelectorAll('.snake-game .snake-field > .cell').length === 400"), { what: 'the snake page' })
    const head = () => app.session.execute("return [...document.querySelectorAll('.snake-field > .cell')].findIndex((c) => c.querySelector('.cell_head'))")
    const first = await head()
    await waitFor(async () => (await head()) !== first, { what: 'the snake to move' })
    assert.equal(await app.session.execute("return document.querySelectorAll('.cell_apple').length"), 10)
  })
})
