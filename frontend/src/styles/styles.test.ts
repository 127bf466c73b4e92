// Builds the real stylesheet with Vite and checks the bundle, then applies it to the
// jsdom document so the cascade (themes, states, import order) is what gets tested.
import { existsSync, mkdtempSync, readFileSync, readdirSync, rmSync } from 'node:fs'
import { tmpdir } from 'node:os'
import { join, resolve } from 'node:path'
import { build } from 'vite'
import { afterAll, beforeAll, describe, expect, it } from 'vitest'

const stylesDir = resolve(__dirname)
let workDir = ''
let assetsDir = ''
let css = ''

beforeAll(async () => {
  workDir = mkdtempSync(join(tmpdir(), 'velmora-styles-'))
  const outDir = join(workDir, 'dist')
  await build({
    configFile: false,
    root: stylesDir,
    cacheDir: join(workDir, 'cache'),
    logLevel: 'silent',
    build: {
      outDir,
      emptyOutDir: true,
      assetsInlineLimit: 0,
      rollupOptions: { input: join(stylesDir, 'index.css') },
    },
  })
  assetsDir = join(outDir, 'assets')
  const sheet = readdirSync(assetsDir).find((name) => name.endsWith('.css'))
  if (!sheet) throw new Error('no stylesheet in the build output')
  css = readFileSync(join(assetsDir, sheet), 'utf8')
  const style = document.createElement('style')
  style.textContent = css
  document.head.append(style)
}, 60_000)

afterAll(() => {
  document.head.replaceChildren()
  document.body.replaceChildren()
  document.documentElement.className = ''
  if (workDir) rmSync(workDir, { recursive: true, force: true })
})

function documentWith(body: string, rootClass = ''): Document {
  document.body.innerHTML = body
  document.documentElement.className = rootClass
  return document
}

const NAMED: Record<string, [number, number, number, number]> = {
  transparent: [0, 0, 0, 0],
  black: [0, 0, 0, 1],
  white: [255, 255, 255, 1],
}

// Minification rewrites colours (rgb() to hex, long hex to short), so compare channels.
function rgba(text: string): [number, number, number, number] {
  const value = text.trim().toLowerCase()
  if (value in NAMED) return NAMED[value]
  const hex = /^#([0-9a-f]{3,8})$/.exec(value)
  if (hex) {
    let digits = hex[1]
    if (digits.length <= 4) digits = [...digits].map((d) => d + d).join('')
    const channel = (i: number) => parseInt(digits.slice(i * 2, i * 2 + 2), 16)
    return [channel(0), channel(1), channel(2), digits.length === 8 ? channel(3) / 255 : 1]
  }
  const fn = /^rgba?\(([^)]*)\)$/.exec(value)
  if (fn) {
    const parts = fn[1].split(/[\s,/]+/).filter(Boolean).map(Number)
    return [parts[0], parts[1], parts[2], parts.length > 3 ? parts[3] : 1]
  }
  throw new Error(`not a colour: "${text}"`)
}

// jsdom leaves var() unresolved in computed values; custom properties sit on the root.
function colourOf(doc: Document, id: string, property: string): string {
  const raw = getComputedStyle(doc.getElementById(id)!).getPropertyValue(property)
  const root = getComputedStyle(doc.documentElement)
  return raw.replace(/var\((--[\w-]+)\)/g, (_: string, name: string) => root.getPropertyValue(name))
}

function expectSameColour(actual: string, expected: string, what: string) {
  const a = rgba(actual)
  const e = rgba(expected)
  expect(a.slice(0, 3), what).toEqual(e.slice(0, 3))
  // Hex alpha holds 1/255 steps.
  expect(Math.abs(a[3] - e[3]), what).toBeLessThanOrEqual(1 / 255 + 1e-9)
}

// name, dark default, light, transparent (null keeps the dark value)
const THEME: [string, string, string, string | null][] = [
  ['--color-1', '#ffd2d7', 'rgb(236, 140, 155)', null],
  ['--bg-color-1', '#121212', '#ccc', '#202020a1'],
  ['--bg-color-2', '#121212', '#eee', '#202020a1'],
  ['--bg-hover', '#333', '#aaa', null],
  ['--bg-hover2', '#232323', 'rgba(162, 162, 162, .24)', null],
  ['--quad-button-hover', '#333', 'rgba(162, 162, 162, .34)', null],
  ['--main-text', '#fff', '#000', null],
  ['--main-text2', '#f1f1f1', '#080808', null],
  ['--main-text3', '#eee', '#080808', null],
  ['--text4', '#ccc', '#333', null],
  ['--second-text', '#aaa', '#333', null],
  ['--button-bg', '#ffffff0d', '#ddd', null],
  ['--button-color', '#ddd', '#333', null],
  ['--base-button-bg', '#ffffff12', '#ddd', null],
  ['--base-button-color', '#eee', '#333', null],
  ['--index-block-content-element-info-hover', '#333', '#ddd', null],
  ['--index-block-content-element-image-hover', '#eee', '#b9999c', null],
  ['--scrollbar-bg', 'transparent', 'transparent', null],
  ['--scrollbar-color', 'rgba(255, 255, 255, .044)', '#aaa', null],
  ['--loader-color', '#eee', '#999', null],
  ['--contrast-input-bg', 'rgba(255, 255, 255, .06)', '#ddd', null],
  ['--contrast-input-color', '#fff', 'black', null],
  ['--b111-hover', '#171717', '#ccc', null],
  ['--search-recent-delete-color', '#ccc', '#aaa', null],
  ['--search-recent-delete-bg-hover', '#222', '#d7d7d7', null],
  ['--search-filter-bg', '#222', '#eee', null],
  ['--hint-bg', 'rgba(119, 119, 119, .11)', 'rgba(221, 221, 221, .81)', null],
  ['--hint-color', 'rgba(170, 170, 170, .39)', 'rgba(0, 0, 0, .35)', null],
  ['--profile-under-stats-el-bg', '#333', '#ddd', null],
  ['--profile-under-stats-el-bg-hover', '#444', '#c7c7c7', null],
  ['--profile-under-stats-el-color1', '#ddd', '#222', null],
  ['--input-hint-bg', '#333', '#ddd', null],
  ['--friends-el-bg', '#141414', '#dedede', null],
  ['--friends-el-hover', '#333', '#ccc', null],
  ['--pages-bg', '#343434', '#dedede', null],
  ['--pages-hover', '#555', '#ccc', null],
  ['--pages-color', '#aaa', '#333', null],
  ['--level-progress-bg', '#333', '#ddd', null],
  ['--level-progress-text', '#888', '#222', null],
  ['--level-progress-line', '#ccc', '#c7c7c7', null],
  ['--titlebar-button-bg', 'rgba(255, 255, 255, .022)', 'rgba(0, 0, 0, .032)', null],
  ['--titlebar-button-bg-hover', 'rgba(255, 255, 255, .062)', 'rgba(0, 0, 0, .062)', null],
  ['--titlebar-button-text', '#aaa', '#333', null],
  ['--titlebar-text', '#888', '#555', null],
  ['--titlebar-update-bg', 'rgba(189, 255, 189, .15)', 'rgba(99, 229, 99, .616)', null],
  ['--titlebar-update-text', '#ccccccee', '#333', null],
  ['--titlebar-active-button-text', '#eee', '#000', null],
  ['--titlebar-active-button-bg', '#333', 'rgba(0, 0, 0, .162)', null],
  ['--titlebar-darkness-color1', '#121212', '#cccccc', '#202020'],
  ['--titlebar-darkness-color2', '#121212c3', '#ccccccc3', '#202020c3'],
]

describe('themes on the root element', () => {
  const cases: [string, (row: (typeof THEME)[number]) => string][] = [
    ['', ([, dark]) => dark],
    ['theme-dark', ([, dark]) => dark],
    ['theme-light', ([, , light]) => light],
    ['theme-transparent', ([, dark, , transparent]) => transparent ?? dark],
  ]

  it.each(cases)('root class "%s" resolves every custom property', (rootClass, expected) => {
    const doc = documentWith('', rootClass)
    const style = getComputedStyle(doc.documentElement)
    for (const row of THEME) {
      expectSameColour(style.getPropertyValue(row[0]), expected(row), `${row[0]} under "${rootClass}"`)
    }
  })

  // The first frame comes before the stored theme is applied: it must show
  // nothing rather than the dark defaults.
  it.each([
    ['', 'hidden'],
    ['theme-dark', 'visible'],
    ['theme-light', 'visible'],
    ['theme-transparent', 'visible'],
  ])('with root class "%s" the body is %s', (rootClass, visibility) => {
    expect(getComputedStyle(documentWith('<p id="p"></p>', rootClass).getElementById('p')!).visibility).toBe(visibility)
  })

  it('declares no custom property outside the theme set', () => {
    const declared = new Set(css.match(/--[a-z0-9-]+(?=:)/g))
    expect([...declared].sort()).toEqual(THEME.map(([name]) => name).sort())
  })

  it('lets components read the theme through the variables', () => {
    const doc = documentWith('<div class="page" id="p"></div><button class="navigation-button active" id="b"></button>', 'theme-light')
    expectSameColour(colourOf(doc, 'p', 'background'), '#eee', 'page area')
    expectSameColour(colourOf(doc, 'b', 'color'), '#000', 'active navigation button')
  })
})

describe('text without a colour of its own', () => {
  // The profile's section headings follow the theme's text colour; the rows
  // in the same box keep the colours their rules give.
  it.each([
    ['theme-dark', '#fff', '#ddd'],
    ['theme-transparent', '#fff', '#ddd'],
    ['theme-light', '#000', '#222'],
  ])('under "%s" the profile headings read %s', (rootClass, heading, label) => {
    const doc = documentWith(
      '<div class="page"><div class="profile-under-stats"><div id="h">Информация</div><div class="profile-under-stats-el"><p class="profile-under-stats-el-left" id="l">Уровень</p></div></div><div id="o">other</div></div>',
      rootClass,
    )
    expectSameColour(colourOf(doc, 'h', 'color'), heading, 'heading')
    expectSameColour(colourOf(doc, 'l', 'color'), label, 'row label')
    expectSameColour(colourOf(doc, 'o', 'color'), '#ffffffde', 'text elsewhere')
  })

  it.each([
    ['theme-dark', '#eee', '#ffffff12'],
    ['theme-light', '#333', '#ddd'],
  ])('under "%s" the file-choice box looks like the button beside it', (rootClass, colour, background) => {
    const doc = documentWith('<div class="settings-value-button settings-input-button" id="f">Выбрать</div><button id="b">Сбросить</button>', rootClass)
    for (const id of ['f', 'b']) {
      expectSameColour(colourOf(doc, id, 'color'), colour, `${id} text`)
      expectSameColour(colourOf(doc, id, 'background'), background, `${id} background`)
      expect(getComputedStyle(doc.getElementById(id)!).borderRadius, id).toBe('50px')
    }
    expect(getComputedStyle(doc.getElementById('f')!).fontSize).toBe('13px')
  })
})

describe('fonts ship with the bundle', () => {
  const faces = () => [...css.matchAll(/@font-face\{([^}]*)\}/g)].map((m) => m[1])

  it('requests nothing from outside the bundle', () => {
    expect(css).not.toMatch(/@import/)
    const urls = [...css.matchAll(/url\(\s*["']?([^"')]+)/g)].map((m) => m[1])
    expect(urls.length).toBeGreaterThan(0)
    for (const url of urls) {
      expect(url, url).toMatch(/^\/assets\/[^/]+$/)
      expect(existsSync(join(assetsDir, url.slice('/assets/'.length))), url).toBe(true)
    }
  })

  it.each([300, 400, 500, 600, 700, 800].flatMap((weight) => [[weight, 'normal'], [weight, 'italic']]))(
    'Open Sans %s %s covers Latin and Cyrillic',
    (weight, style) => {
      const ofWeight = faces().filter(
        (face) => /font-family:\s*["']?Open Sans/.test(face) && face.includes(`font-weight:${weight}`) && face.includes(`font-style:${style}`),
      )
      expect(ofWeight.some((face) => /unicode-range:[^;]*U\+0?400-0?45F/i.test(face))).toBe(true)
      expect(ofWeight.some((face) => /unicode-range:[^;]*U\+(0+-|\?\?)/i.test(face))).toBe(true)
    },
  )

  it('defines the icon face and keeps icons at their own sizes', () => {
    expect(faces().some((face) => /font-family:\s*["']?Material Symbols Rounded/.test(face))).toBe(true)
    const doc = documentWith(`
      <span class="material-symbols-rounded" id="plain">home</span>
      <div class="titlebar-button"><span class="material-symbols-rounded" id="bar">home</span></div>
      <div class="bottom_row_episodes_icon"><span class="material-symbols-rounded" id="row">home</span></div>`)
    const size = (id: string) => getComputedStyle(doc.getElementById(id)!).fontSize
    // The package's own 24px rule must come earlier and lose.
    expect([size('plain'), size('bar'), size('row')]).toEqual(['18px', '14px', '19px'])
    expect(getComputedStyle(doc.getElementById('plain')!).fontFamily).toContain('Material Symbols Rounded')
  })
})

describe('state classes win over the base look', () => {
  // markup, id of the element to read, property, expected value
  const cases: [string, string, string, string][] = [
    ['<div class="titlebar-container" id="t"></div>', 't', 'opacity', '1'],
    ['<div class="titlebar-container hiding" id="t"></div>', 't', 'opacity', '0'],
    ['<span class="closed_no_display" id="t"></span>', 't', 'opacity', '0'],
    ['<span class="closed_no_display hover" id="t"></span>', 't', 'opacity', '1'],
    ['<div class="anime_more_button_menu" id="t"></div>', 't', 'max-height', '100px'],
    ['<div class="anime_more_button_menu menu" id="t"></div>', 't', 'max-height', '118px'],
    ['<div class="anime_more_button_menu folders" id="t"></div>', 't', 'overflow-y', 'auto'],
    ['<div class="anime_more_button_menu hidden" id="t"></div>', 't', 'pointer-events', 'none'],
    ['<div class="anime_more_button_menu hidden" id="t"></div>', 't', 'top', '60px'],
    ['<div class="video_obj" id="t"></div>', 't', 'width', '325px'],
    ['<div class="video_obj quality" id="t"></div>', 't', 'width', '237px'],
    ['<div class="video_obj episodes" id="t"></div>', 't', 'left', '15px'],
    ['<div class="video_obj translations" id="t"></div>', 't', 'max-height', '350px'],
    ['<div class="video_obj_content"><div class="button" id="t"></div></div>', 't', 'padding', '10px 35px'],
    ['<div class="video_obj_content"><div class="qua_button button" id="t"></div></div>', 't', 'padding', '10px 18px'],
    ['<div class="video_obj_content"><div class="episode_button button" id="t"></div></div>', 't', 'padding', '10px 15px'],
    ['<p class="player_alert hidden" id="t"></p>', 't', 'top', '-100px'],
    ['<div class="footer_ui_row bottom_row hidden" id="t"></div>', 't', 'display', 'none'],
    ['<div class="snake-info"><p class="snake-info-sm" id="t"></p></div>', 't', 'font-size', '12px'],
    ['<div class="profile-under-stats-el"><p class="profile-under-stats-el-left" id="t"></p></div>', 't', 'font-weight', '600'],
    ['<div class="video_container video_container_wt" id="t"></div>', 't', 'top', '32px'],
    ['<div class="page" id="t"></div>', 't', 'z-index', '0'],
    ['<div class="page"><div class="page_image" id="t"></div></div>', 't', 'z-index', '-10'],
  ]

  it.each(cases)('%s → %s %s', (markup, id, property, expected) => {
    const style = getComputedStyle(documentWith(markup).getElementById(id)!)
    expect(style.getPropertyValue(property)).toBe(expected)
  })

  it.each([
    ['<div class="ilap-episode-button"><span class="material-symbols-rounded downloaded" id="t"></span></div>', '#05ad61'],
    ['<div class="ilap-episode-button"><span class="material-symbols-rounded" id="t"></span></div>', '#acacac'],
    ['<div class="snake-info"><p class="snake-info-sm" id="t"></p></div>', '#555'],
    ['<button class="page_tab active" id="t"></button>', 'black'],
    ['<button class="nav-user-exit nav-user-settings" id="t"></button>', '#ccc'],
  ])('%s has colour %s', (markup, expected) => {
    expectSameColour(colourOf(documentWith(markup), 't', 'color'), expected, markup)
  })
})

describe('every class family and animation is styled', () => {
  const selectors = (): string[] => {
    const out: string[] = []
    const walk = (rules: CSSRuleList) => {
      for (const rule of Array.from(rules)) {
        if ('selectorText' in rule) out.push((rule as CSSStyleRule).selectorText)
        if ('cssRules' in rule && !('name' in rule)) walk((rule as CSSGroupingRule).cssRules)
      }
    }
    for (const sheet of Array.from(document.styleSheets)) walk(sheet.cssRules)
    return out
  }

  const FAMILIES: Record<string, string[]> = {
    document: ['hint', 'material-symbols-rounded'],
    frame: [
      'page', 'page_image', 'titlebar-container', 'hiding', 'titlebar-container-darkness', 'titlebar', 'titlebar-part',
      'titlebar-left', 'titlebar-right', 'titlebar-button', 'titlebar-text', 'titlebar-updater-button',
      'navigation', 'navigation-content', 'navigation-content-group', 'navigation-button', 'active', 'closed_no_display',
      'hover', 'nav-user', 'nav-user-left', 'nav-user-right', 'nav-user-avatar', 'nav-user-exit', 'nav-user-settings',
      'nav-user-info', 'nav-user-info-username', 'nav-user-info-info',
    ],
    widgets: [
      'loader', 'loader_circle', 'loader_text', 'loader_horiz', 'diag', 'diag-window', 'diag-header', 'diag-title',
      'diag-choose-line', 'diag-buttons', 'diag-button', 'accent', 'diag-sep', 'diag-list', 'diag-downloaded', 'page_tab',
      'tab_sep', 'index-block-top-buttons', 'load_more_button', 'value-block', 'spoiler', 'settings-input-button',
      'invisible-button-input', 'no350',
    ],
    home: [
      'index-block', 'index-top-block', 'index-top-block-buttons', 'index-page-user-block', 'user-block-avatar',
      'user-block-username', 'index-page-block-title', 'wl', 'index-block-content', 'index-block-content-element',
      'index-block-content-element-image', 'index-block-content-element-image-img', 'index-block-content-element-image-tags',
      'index-block-content-element-image-tag', 'index-block-content-element-info', 'index-block-content-element-info-title',
      'index-block-content-element-info-desc',
    ],
    anime: [
      'immersive-list', 'immersive-list-anime-page-title-content', 'immersive-list-anime-page-title-content-column',
      'immersive-list-anime-poster', 'immersive-list-anime-poster-full-view-cont', 'hidden',
      'immersive-list-anime-poster-full-view', 'title-content-title', 'title-content-desc', 'title-content-tags',
      'title-content-tags-uhd', 'horizontal_buttons', 'watch_button', 'watch_button2', 'watch_button3', 'open', 'ban_alert',
      'anime-page-block-title', 'anime_watch_also', 'anime_comments', 'anime_comments_title_block_part',
      'anime_comments_title_desc', 'anime_watch_also_title_block', 'anime_watch_also_pages_buttons',
      'anime_watch_also_content', 'anime_horizontal_el_anime_also', 'anime_watch_also_none_text',
      'anime_watch_also_none_text2', 'anime_more_button_cont', 'anime_more_button_close', 'anime_more_button_menu', 'menu',
      'folders', 'anime_more_button_menu_button',
    ],
    episodes: [
      'immersive-list-anime-page-episodes', 'immersive-list-anime-page-episodes-scroll',
      'immersive-list-anime-page-episodes-loader', 'immersive-list-anime-page-episodes-episode', 'ilap-episode-left',
      'immersive-list-anime-page-episodes-episode-index', 'immersive-list-anime-page-episodes-episode-info',
      'immersive-list-anime-page-episodes-episode-title', 'immersive-list-anime-page-episodes-episode-desc',
      'ilap-episode-right', 'ilap-episode-button', 'ilap-episode-context-menu', 'download_button_text', 'downloaded',
      'beta_text',
    ],
    player: [
      'video_container', 'video_container_video', 'video_container_loader_space', 'video_container_space',
      'video_container_play_space', 'video_container_play_space2', 'buttons', 'video_container_play_space3',
      'video_container_play_space_top', 'video_container_play_space_top_title', 'video_container_play_space_top_desc',
      'f_ui_btn_big', 'video_container_footer_ui', 'video_container_footer_ui_shadow', 'footer_ui_row', 'group',
      'group_center', 'group_right', 'f_ui_btn', 'time_time', 'ui_timeline', 'ui_timeline_buffer', 'ui_timeline_current',
      'ui_timeline_cursor', 'ui_timeline_highlight', 'ui_timeline_current_current_circle', 'ui_timeline_hover_cont',
      'current_circle', 'cursor_time', 'footer_ui_volume', 'volume_timeline', 'volume_timeline_current',
      'volume_timeline_cursor', 'settings_button', 'settings_button_quality_text', 'bottom_row', 'bottom_row_part',
      'bottom_row_episodes', 'bottom_row_episodes_left', 'bottom_row_episodes_icon', 'video_obj_close', 'video_obj',
      'subtitles', 'speed', 'quality', 'other', 'episodes', 'translations', 'video_obj_content', 'button', 'title_button',
      'qua_button', 'qual_tag', 'translations_category_title', 'episode_button', 'episode_button_pre',
      'episode_button_image_block', 'episode_button_image', 'episode_button_image_tags', 'episode_button_info',
      'episode_button_info_title', 'episode_button_info_title_block', 'episode_button_picked', 'episode_button_info_tags',
      'episode_button_info_tag', 'episode_button_info_tag_innertag', 'skips_module', 'skips_module_button',
      'skips_module_button_overflow', 'player_alert', 'video_menu_quality_info_bg', 'video_menu_quality_info',
      'quality_info_title', 'quality_info_text',
    ],
    outsidePlayer: [
      'iframe_player', 'iframe_player_overlay', 'iframe_player_overlay_fullscreen', 'choose-player-container', 'velui_modal',
      'velui_modal_title', 'velui_var', 'velui_var_row', 'velui_var_title', 'velui_var_title_tag',
      'velui_var_option_row_text', 'velui_quad_button', 'velui_check', 'velui_check_label',
    ],
    login: [
      'logo', 'auth_container', 'auth_container_2', 'auth_text', 'auth_text_2', 'auth_button', 'text_button', 'auth-form',
      'auth-input', 'auth-input-label', 'auth-input-input', 'auth-choose-buttons',
    ],
    search: [
      'search_input', 'search-page-block-title', 'search_loader', 'search_recent', 'search_other_blocks',
      'search_recent_element', 'search_recent_element_left', 'search_recent_element_pic', 'search_recent_element_title',
      'search_recent_element_delete', 'search_filter', 'search_filter_title', 'search_filter_vars', 'search_more',
      'search_active_button', 'search_filter_results', 'search_filter_results_pages_buttons', 'page-ind',
    ],
    friends: [
      'friends-block-split-page', 'profile-block', 'friends-block-content', 'friends-title-count', 'friends-block-element',
      'friends-block-element-avatar', 'friends-block-element-main-info', 'friends-block-element-main-info-username',
      'friends-block-element-main-info-text', 'friends-block-element-main-info-plays', 'profile-element-main-info-plays',
      'friends-block-element-main-info-tags', 'pages-list', 'pages-list-page', 'friend-requests-buttons', 'profile-banner',
      'profile-banner-image', 'profile-banner-change', 'profile-banner-change-input', 'profile-avatar-change',
      'profile-avatar-change-input', 'profile-avatar-block', 'profile-avatar-avatar', 'profile-avatar-avatar-image',
      'profile-avatar-block-info', 'profile-avatar-block-info-username', 'profile-avatar-block-info-buttons',
      'profile-under-block', 'profile-under-stats', 'profile-under-stats-el', 'profile-under-stats-el-left',
      'profile-under-stats-el-right', 'profile-under-block-hint', 'profile-level-progress', 'level-progress-lvl',
      'level-progress-line', 'level-progress-line-done',
    ],
    my: [
      'history-block-content', 'history_el', 'history_el_b', 'history_el_poster', 'history_el_info',
      'history_el_anime_title', 'history_el_anime_desc', 'history_el_times', 'history_times_sep', 'downloads_block',
      'downloads_block_el', 'downloads_el_title', 'dw-episode-button', 'download_page_hint', 'folders_edit_el',
      'folders_edit_title', 'folders-settings-block-content',
    ],
    settings: [
      'settings-horizontal-buttons', 'settings-setting-title', 'queried-setting', 'settings-value-input',
      'settings-result-text',
    ],
    snake: [
      'snake-game', 'snake-info', 'snake-info-sm', 'snake-field', 'cell', 'cell_head', 'up', 'down', 'left', 'right',
      'cell_head_eyes', 'snake_eye', 'cell_body', 'cell_apple',
    ],
    watchTogether: [
      'wt_page', 'video_container_wt', 'wt_right_menu', 'wt_tabs', 'wt_tabs_tab', 'wt_menu_content', 'chat',
      'wt_members_member_invite', 'wt_members_member', 'wt_member_username', 'wt_member_info', 'wt_member_time',
      'wt_member_creator', 'wt_chat_messages', 'wt_chat_new_message',
    ],
  }

  it.each(Object.entries(FAMILIES))('%s classes have rules', (_family, classes) => {
    const all = selectors().join('\n')
    const missing = classes.filter((name) => !new RegExp(`\\.${name}(?![\\w-])`).test(all))
    expect(missing).toEqual([])
  })

  it('defines each animation it uses, and uses each one it defines', () => {
    const defined = [...css.matchAll(/@keyframes\s+([\w-]+)/g)].map((m) => m[1]).sort()
    expect(defined).toEqual(
      [
        'l16', 'rotate', 'prixClipFix', 'diag_start', 'video_obj_start', 'episode_button_info_tag_start', 'logo_anim',
        'auth_cont_2_anim', 'queried-setting-start', 'cell_apple_start',
      ].sort(),
    )
    const declarations = css.replace(/@keyframes\s+[\w-]+\{(?:[^{}]*\{[^}]*\})*\}/g, '')
    for (const name of defined) {
      expect(declarations, name).toMatch(new RegExp(`animation(?:-name)?:[^;}]*(?<![\\w-])${name}(?![\\w-])`))
    }
  })
})
