// The title page, the outside player and the player choice through the real
// program, one start for the whole file: each step goes on from the page the
// step before left.
import { after, before, describe, test } from 'node:test'
import assert from 'node:assert/strict'
import { existsSync } from 'node:fs'
import { join } from 'node:path'
import { DrivenApp, Profile, sleep, startBuiltStandin, useDisplay, waitFor } from './harness.mjs'
import { byText, clickText, passwordSignIn, press, pressLayer, storeState, waitHome } from './client.mjs'
import { catalogue, rawList } from '../standin/routes/catalogue.mjs'
import { OUTSIDE_DURATION, OUTSIDE_TRANSLATION, PWNED_FILE } from '../standin/routes/anime.mjs'
import { ELEMENT_KEY } from './webdriver.mjs'

const x = useDisplay({ before, after })
const TRACKING = 'Отслеживаемое'
const PROGRESS_MS = 14_100

let standin
let profile
let app
let session
// Progress reports as the stand-in received them, oldest first.
const reported = []

before(async () => {
  standin = await startBuiltStandin()
})

// The app opens inside the suite, once the display of the file is up.
async function openSignedIn() {
  standin.route('POST', 'episodes/saves/save', ({ body }) => {
    reported.push(body)
    return { json: {} }
  })
  profile = new Profile()
  app = await DrivenApp.open(x.display, { profile })
  session = app.session
  await passwordSignIn(session)
  await waitHome(session)
}
after(async () => {
  await app?.close()
  profile?.remove()
  await standin?.stop()
})

const text = (css) => session.execute('const e = document.querySelector(arguments[0]); return e ? e.textContent : null', [css])
const count = (css) => session.execute('return document.querySelectorAll(arguments[0]).length', [css])
const titleShown = () => text('.title-content-title')
const waitTitle = (name) => waitFor(async () => (await titleShown()) === name, { what: `the title page of "${name}"`, timeoutMs: 15_000 })
const requests = (method, pathEnd) => standin.log.filter((e) => e.method === method && e.path.endsWith(pathEnd))
const menuEntries = () => session.execute("return [...document.querySelectorAll('.anime_more_button_menu_button')].map((e) => e.textContent)")
const clickMenu = async (label) => press(session, await waitFor(() => byText(session, '.anime_more_button_menu_button', label), { what: `menu entry ${label}` }))
const openRelated = (name) => clickText(session, '.anime_watch_also_content .index-block-content-element-info-title', name)
const media = () => standin.hosts.media.origin
const record = (id) => catalogue(media()).find((a) => a.id === id)

// anime/ids answered from the catalogue, a title's own request held until its gate opens.
function gateTitles(changes = {}) {
  const gates = new Map()
  const handle = standin.override('GET', 'anime/ids', {
    handler: async ({ rawQuery }) => {
      const ids = rawList(rawQuery, 'ids').map(Number)
      if (ids.length === 1 && gates.has(ids[0])) await gates.get(ids[0]).promise
      return { json: ids.map((id) => (changes[id] ? { ...record(id), ...changes[id] } : record(id))).filter(Boolean) }
    },
  })
  return {
    hold(id) {
      let open
      const promise = new Promise((done) => (open = done))
      gates.set(id, { promise, open })
    },
    release(id) {
      gates.get(id)?.open()
      gates.delete(id)
    },
    remove() {
      for (const id of [...gates.keys()]) this.release(id)
      handle.remove()
    },
  }
}

describe('title page, player choice and the outside player', () => {
  before(openSignedIn)

  describe('title page', () => {
    test('the cached record shows first, then the fresh one; markup in a description is text', async () => {
      const gate = gateTitles({ 8: { titles: { russian: 'Ван-Пис (свежий)' }, description: '[[Луффи]] [i]ищет[/i] <b>клад</b>]' } })
      try {
        gate.hold(8)
        await clickText(session, '.index-block-content-element-info-title', 'Ван-Пис')
        // The home lists put the title into the record cache.
        await waitTitle('Ван-Пис')
        assert.equal(await text('.title-content-desc'), 'Ван-Пис: описание для проверки.')
        gate.release(8)
        await waitTitle('Ван-Пис (свежий)')
        assert.equal(await text('.title-content-desc'), 'Луффи ищет <b>клад</b>')
        assert.equal(await count('.title-content-desc *'), 0)
      } finally {
        gate.remove()
      }
    })

    test('1,100 episodes scroll with only a few rows in the document', async () => {
      const rows = '.immersive-list-anime-page-episodes-episode'
      await waitFor(async () => (await count(rows)) > 0 && (await count('.immersive-list-anime-page-episodes-loader')) === 0, { what: 'the episode list' })
      const box = await session.execute(`const s = document.querySelector('.immersive-list-anime-page-episodes-scroll');
        return { client: s.clientHeight, inner: s.firstElementChild.style.height }`)
      assert.equal(box.inner, '57200px')
      const limit = Math.ceil(box.client / 52) + 1 + 16
      assert.ok((await count(rows)) <= limit, `at most ${limit} rows`)
      await session.execute("const s = document.querySelector('.immersive-list-anime-page-episodes-scroll'); s.scrollTop = s.scrollHeight")
      await waitFor(async () => (await session.execute(`return [...document.querySelectorAll('.immersive-list-anime-page-episodes-episode-title')].map((e) => e.textContent)`)).includes('1100 эпизод'), { what: 'the last episode' })
      assert.ok((await count(rows)) <= limit)
    })

    test('"Открыть на сайте" reaches the opener with the short site\'s address', async () => {
      await clickText(session, '.watch_button2', 'Открыть на сайте')
      await waitFor(() => profile.opened().length > 0, { what: 'the default handler' })
      assert.deepEqual(profile.opened(), [`${standin.hosts.short.origin}/anime/8`])
    })

    test('a related title opened while the first is still loading stays shown', async () => {
      const gate = gateTitles()
      try {
        // Leave and come back: the title is fetched again and held, the cached one shows.
        await clickText(session, '.titlebar-button', 'home')
        await waitHome(session)
        gate.hold(8)
        await clickText(session, '.index-block-content-element-info-title', 'Ван-Пис')
        await waitTitle('Ван-Пис (свежий)')
        await openRelated('Магическая битва')
        await waitTitle('Магическая битва')
        gate.release(8)
        await waitFor(() => requests('GET', 'anime/ids').some((e) => e.url.endsWith('ids=8') && e.status === 200), { what: 'the late answer' })
        await sleep(700)
        assert.equal(await titleShown(), 'Магическая битва')
      } finally {
        gate.remove()
      }
    })

    test('tracking: the encoded Cyrillic PUT and DELETE, and a rollback on an injected failure', async () => {
      const folderOf = (title) => standin.state.folders.find((f) => f.title === title)
      await waitFor(async () => (await menuEntries())[0] === 'Перестать отслеживать', { what: 'the tracking flag of a tracked title' })
      await press(session, await session.find('.watch_button3'))
      await clickMenu('Перестать отслеживать')
      await waitFor(() => requests('DELETE', `folders/${encodeURIComponent(TRACKING)}/items/3`).length === 1, { what: 'the DELETE' })
      assert.equal((await menuEntries())[0], 'Отслеживать')
      assert.ok(!folderOf(TRACKING).items.includes(3))
      await clickMenu('Отслеживать')
      await waitFor(() => requests('PUT', `folders/${encodeURIComponent(TRACKING)}/items/3`).length === 1, { what: 'the PUT' })
      assert.equal(requests('PUT', '/items/3')[0].path.replace(/^.*\/folders\//, ''), '%D0%9E%D1%82%D1%81%D0%BB%D0%B5%D0%B6%D0%B8%D0%B2%D0%B0%D0%B5%D0%BC%D0%BE%D0%B5/items/3')
      assert.ok(folderOf(TRACKING).items.includes(3))

      // Held, so the optimistic flag is read before the refusal comes back.
      const refuse = standin.override('*', 'folders/:title/items/:id', { status: 409, hold: true })
      try {
        await clickMenu('Перестать отслеживать')
        await waitFor(() => refuse.waiting === 1, { what: 'the held DELETE' })
        assert.equal((await menuEntries())[0], 'Отслеживать')
        refuse.release()
        await waitFor(async () => (await menuEntries())[0] === 'Перестать отслеживать', { what: 'the rollback' })
        assert.equal(refuse.hits, 1)
        await clickMenu('Добавить в папку')
        await waitFor(async () => (await menuEntries()).includes('remove' + TRACKING), { what: 'the folder view' })
        await clickMenu('addЗаброшено')
        await waitFor(async () => (await menuEntries()).includes('addЗаброшено') && refuse.hits === 2, { what: 'the failed add undone' })
      } finally {
        refuse.remove()
      }
      await clickMenu('addЛюбимое')
      await waitFor(() => folderOf('Любимое').items.includes(3), { what: 'the folder add' })
      assert.ok((await menuEntries()).includes('removeЛюбимое'))
      await pressLayer(session, '.anime_more_button_close')
      await waitFor(async () => !(await session.execute("return !!document.querySelector('.anime_more_button_close')")), { what: 'the menu closed' })
    })

    test('a banned title shows the region texts in place of the buttons and the episodes', async () => {
      await clickText(session, '.titlebar-button', 'home')
      await waitHome(session)
      await clickText(session, '.index-block-content-element-info-title', 'Ван-Пис')
      await waitTitle('Ван-Пис')
      await openRelated('Атака титанов')
      await waitTitle('Атака титанов')
      await waitFor(async () => (await text('.ban_alert')) === 'Данное аниме недоступно для просмотра в России и странах СНГ', { what: 'the ban text' })
      assert.equal(await count('.watch_button'), 0)
      assert.match(await text('.immersive-list-anime-page-episodes'), /Это аниме заблокировано в вашей стране :\(/)
      assert.equal(await count('.immersive-list-anime-page-episodes-scroll'), 0)
    })
  })

  describe('player choice and the outside player', () => {
    const saves = () => reported

    test('the choice is remembered when "Запомнить выбор" is ticked', async () => {
      await clickText(session, '.titlebar-button', 'arrow_back')
      await waitTitle('Ван-Пис')
      await clickText(session, '.watch_button', 'Смотреть')
      await clickText(session, '.velui_var_title', 'Kodik')
      assert.equal(await text('.velui_quad_button'), 'Продолжить с Kodik')
      await press(session, await session.find('.velui_check'))
      await clickText(session, '.velui_quad_button', 'Продолжить с Kodik')
      await waitFor(() => session.find('iframe.iframe_player'), { what: 'the outside player frame', timeoutMs: 15_000 })
      assert.equal(await session.execute("return localStorage.getItem('saved_player')"), 'kodik')
    })

    test('the page takes time, duration and episode from the frame alone and saves every 14.1 s', async () => {
      assert.equal(await session.execute("return document.querySelector('iframe.iframe_player').src"), `${media()}/outside-player/8`)
      // The top window and another frame speak too; they are not the player.
      await session.execute(`
        window.postMessage({ key: 'kodik_player_time_update', value: 99999 }, '*')
        window.postMessage({ key: 'kodik_player_current_episode', value: { episode: 77, translation: { title: 'Чужой' } } }, '*')
        const other = document.createElement('iframe')
        other.srcdoc = "<script>setInterval(() => parent.postMessage({ key: 'kodik_player_current_episode', value: { episode: 55, translation: { title: 'Чужой' } } }, '*'), 200)<\\/script>"
        other.id = 'not-the-player'
        document.body.append(other)`)
      await waitFor(() => saves().length >= 1, { what: 'a progress report', timeoutMs: 2 * PROGRESS_MS + 5000 })
      const first = saves()[0]
      assert.deepEqual({ ...first, time: 0 }, { anime_id: 8, number: 2, translation: OUTSIDE_TRANSLATION, time: 0, duration: OUTSIDE_DURATION })
      assert.ok(first.time > 600 && first.time < 700, `time ${first.time} is the frame's clock`)

      // The player itself names another episode, without a translation.
      await session.call('POST', '/frame', { id: { [ELEMENT_KEY]: await session.find('iframe.iframe_player') } })
      await session.execute("sendToApp('kodik_player_current_episode', { episode: 5 })")
      await session.call('POST', '/frame/parent', {})
      await waitFor(() => saves().length >= 2, { what: 'the next report', timeoutMs: PROGRESS_MS + 5000 })
      const second = saves()[1]
      assert.deepEqual({ ...second, time: 0 }, { anime_id: 8, number: 5, translation: OUTSIDE_TRANSLATION, time: 0, duration: OUTSIDE_DURATION })
      assert.ok(second.time - first.time >= 12, 'the clock went on between the reports')
      const posts = requests('POST', 'episodes/saves/save')
      const gap = posts[1].time - posts[0].time
      assert.ok(gap > PROGRESS_MS - 800 && gap < PROGRESS_MS + 1500, `reports ${gap} ms apart`)
      await session.execute("document.getElementById('not-the-player').remove()")
    })

    test('the square over the frame takes the window full screen and back; the frame follows', async () => {
      const fullscreen = async () => (await x.display.netState(app.window)).has('_NET_WM_STATE_FULLSCREEN')
      // The frame's place in the window: its top and how far it is from the window's bottom.
      const frameBox = () => session.execute("const r = document.querySelector('iframe.iframe_player').getBoundingClientRect(); return [r.top, innerHeight - r.bottom]")
      // A pointer click of the X server: the layer over the frame lets it through to the square alone.
      const clickSquare = async () => {
        const spot = await session.execute(`const r = document.querySelector('.iframe_player_overlay_fullscreen').getBoundingClientRect()
          const x = r.left + r.width / 2, y = r.top + r.height / 2
          return { x, y, hit: document.elementFromPoint(x, y)?.className, middle: document.elementFromPoint(innerWidth / 2, innerHeight / 2)?.className }`)
        assert.equal(spot.hit, 'iframe_player_overlay_fullscreen')
        assert.equal(spot.middle, 'iframe_player', 'the rest of the layer lets the pointer through to the frame')
        const g = await x.display.geometry(app.window)
        await x.display.xdotool('mousemove', Math.round(g.x + spot.x), Math.round(g.y + spot.y))
        await x.display.xdotool('click', '1')
      }
      assert.equal(await fullscreen(), false)
      assert.deepEqual(await frameBox(), [28, 0])
      await clickSquare()
      await waitFor(fullscreen, { what: 'the window in full screen' })
      await waitFor(async () => (await storeState(session)).common.common.fullscreen === true, { what: 'the store in full screen' })
      await waitFor(async () => (await frameBox())[0] === 0, { what: 'the frame at the top edge' })
      assert.deepEqual(await frameBox(), [0, 0])
      await clickSquare()
      await waitFor(async () => !(await fullscreen()), { what: 'the window back from full screen' })
      await waitFor(async () => (await storeState(session)).common.common.fullscreen === false, { what: 'the store out of full screen' })
      await waitFor(async () => (await frameBox())[0] === 28, { what: 'the frame below the title bar' })
      assert.deepEqual(await frameBox(), [28, 0])
    })

    for (const [name, id, title] of [['a javascript: address', 11, 'Человек-бензопила'], ['an http: address', 12, 'Сказание о Мальчике']]) {
      test(`${name} loads no frame`, async () => {
        await clickText(session, '.titlebar-button', 'home')
        await waitHome(session)
        await clickText(session, '.index-block-content-element-info-title', 'Ван-Пис')
        await waitTitle('Ван-Пис')
        await openRelated(title)
        await waitTitle(title)
        await clickText(session, '.watch_button', 'Смотреть')
        await waitFor(async () => (await text('.loader_text')) === 'Для этого аниме нет доступного плеера', { what: 'the refusal', timeoutMs: 15_000 })
        assert.equal(await count('iframe'), 0)
        assert.equal(existsSync(join(profile.dataHome, 'net.velmora.papp', 'cache', PWNED_FILE)), false)
      })
    }
  })
})
