// Search, the catalogue filter, friends and profiles through the real
// program against the stand-in: one program start, signed in once.
import { after, before, describe, test } from 'node:test'
import assert from 'node:assert/strict'
import { mkdtempSync, rmSync, writeFileSync } from 'node:fs'
import { tmpdir } from 'node:os'
import { join } from 'node:path'
import { presenceRecords } from '../standin/routes/social.mjs'
import { LaunchedApp, sleep, startBuiltStandin, useDisplay, waitFor } from './harness.mjs'
import { byText, clickText, passwordSignIn, press, pressInBar, waitHome } from './client.mjs'

const x = useDisplay({ before, after })
const BACKSPACE = '\uE003'
const ENTER = '\uE007'
const SEARCH = 'Что хочешь посмотреть?'

let standin
let app
const cleanups = []
before(async () => {
  standin = await startBuiltStandin()
})
after(async () => {
  for (const fn of cleanups) await fn()
  await standin?.stop()
})

// One program for every test below, signed in once.
async function signedInApp() {
  if (app) return app
  app = await x.openApp({ after: (fn) => cleanups.push(fn) })
  await passwordSignIn(app.session)
  await waitHome(app.session)
  return app
}

// API requests by path below the host's prefix, with their raw query.
const apiRequests = (path) =>
  standin.log
    .filter((e) => e.method === 'GET' && e.path.replace(/^\/(res\.(mirror|main)\/)?/, '') === path)
    .map((e) => ({ query: e.url.includes('?') ? e.url.slice(e.url.indexOf('?') + 1) : '', time: e.time }))

const exec = (script, ...args) => app.session.execute(script, args)
const count = (css) => exec('return document.querySelectorAll(arguments[0]).length', css)
const texts = (css) => exec('return [...document.querySelectorAll(arguments[0])].map((e) => e.textContent)', css)

async function keys(placeholder, text) {
  const input = await app.session.find(`input[placeholder="${placeholder}"]`)
  await app.session.call('POST', `/element/${input}/value`, { text })
}

// A page switch passes through a loading step that commits only the request
// it began with; a press during it would be lost.
const switched = () => waitFor(async () => (await count('.loader[style*="width: 77px"]')) === 0, { what: 'the page switch to end' })

async function openNav(label, icon) {
  await switched()
  await clickText(app.session, '.navigation-button', icon + label)
  await waitFor(async () => (await exec("return document.querySelector('.navigation-button.active p')?.textContent ?? null")) === label, { what: `page ${label}` })

}

async function openSearch() {
  await openNav('Поиск', 'search')
  await waitFor(() => app.session.find(`input[placeholder="${SEARCH}"]`), { what: 'the search field' })
}

describe('search', () => {
  before(signedInApp)
  test('three keys within a second send one search 1.5 s after the last; clearing sends nothing', async () => {
    await openSearch()
    standin.clearLog()
    // The last key's moment is taken before it is sent: a loaded machine may answer the key
    // command, or end a sleep, late.
    let last = 0
    for (const key of ['а', 'т', 'а']) {
      last = Date.now()
      await keys(SEARCH, key)
      await sleep(300)
    }
    await waitFor(() => apiRequests('anime/search').length > 0, { what: 'the search request' })
    await sleep(1_000)
    const sent = apiRequests('anime/search')
    assert.deepEqual(sent.map((r) => r.query), ['keyword=%D0%B0%D1%82%D0%B0&limit=10&page=0'])
    const wait = sent[0].time - last
    assert.ok(wait >= 1_400 && wait < 2_800, `sent ${wait} ms after the last key`)
    await waitFor(async () => (await count('.search_loader')) === 0, { what: 'the spinner to go' })
    assert.deepEqual(await texts('.index-block-content .index-block-content-element-info-title'), ['Врата Штейна', 'Атака титанов'])
    assert.equal(await exec("return document.querySelector('.search-page-block-title').textContent"), 'Поиск "ата":')

    standin.clearLog()
    await keys(SEARCH, BACKSPACE.repeat(3) + 'x' + BACKSPACE)
    await sleep(2_000)
    assert.deepEqual(apiRequests('anime/search'), [])
    assert.equal(await count('.search_loader'), 0)
    assert.equal(await exec("return document.querySelector('.search-page-block-title').textContent"), 'Начните писать')
  })

  test('Enter on "abc 0" searches; on "abc 2" it opens title 2', async () => {
    standin.clearLog()
    // Enter a second after the typing: without a restart the search would leave half a second after Enter.
    // The moment is taken before Enter is sent, since a loaded machine may answer the key command late.
    await keys(SEARCH, 'abc 0')
    await sleep(1_000)
    const beforeEnter = Date.now()
    await keys(SEARCH, ENTER)
    await waitFor(() => apiRequests('anime/search').length > 0, { what: 'the search after Enter' })
    assert.deepEqual(apiRequests('anime/search').map((r) => r.query), ['keyword=abc%200&limit=10&page=0'])
    assert.ok(apiRequests('anime/search')[0].time - beforeEnter >= 1_400, 'Enter restarts the wait')

    await keys(SEARCH, BACKSPACE + '2' + ENTER)
    await waitFor(async () => (await count(`input[placeholder="${SEARCH}"]`)) === 0, { what: 'the search page to close' })
    // The title page asks for its title, or stands as a placeholder until it is built.
    await waitFor(async () => apiRequests('anime/ids').some((r) => r.query === 'ids=2') || (await count('.anime_page')) === 1, { what: 'the title page of id 2' })
    assert.ok(apiRequests('anime/ids').every((r) => r.query === 'ids=2'), JSON.stringify(apiRequests('anime/ids')))
    await sleep(1_600)
    assert.deepEqual(apiRequests('anime/search').length, 1, 'the pending search went with the page')
  })

  test('the filter asks its exact query; a page past the end hides the results and keeps the page', async () => {
    await openSearch()
    standin.clearLog()
    await clickText(app.session, '.search_filter_vars button', 'Драма')
    await clickText(app.session, '.search_filter_vars button', '...')
    await clickText(app.session, '.search_filter_vars button', 'Спорт')
    await clickText(app.session, '.search_filter_vars button', '7+')
    await waitFor(() => apiRequests('anime/filter').length === 3, { what: 'three filter requests' })
    assert.deepEqual(apiRequests('anime/filter').map((r) => r.query), [
      'page=0&size=15&genres=%D0%94%D1%80%D0%B0%D0%BC%D0%B0',
      'page=0&size=15&genres=%D0%94%D1%80%D0%B0%D0%BC%D0%B0%2C%D0%A1%D0%BF%D0%BE%D1%80%D1%82',
      'page=0&size=15&genres=%D0%94%D1%80%D0%B0%D0%BC%D0%B0%2C%D0%A1%D0%BF%D0%BE%D1%80%D1%82&score_start=7&score_end=10',
    ])
    // No sample title has both genres: no results.
    await sleep(300)
    assert.equal(await count('.search_filter_results'), 0)

    await clickText(app.session, '.search_filter_vars button', 'Спорт')
    await waitFor(async () => (await count('.search_filter_results .index-block-content-element')) === 2, { what: 'two dramas' })
    assert.equal(await exec("return document.querySelector('.search_filter').className"), 'search_filter active')
    await press(app.session, await byText(app.session, '.search_filter_results_pages_buttons button', 'arrow_forward'))
    await waitFor(async () => (await count('.search_filter_results')) === 0, { what: 'the results past the end to go' })
    await clickText(app.session, '.search_filter_vars button', 'Фильм')
    await waitFor(() => apiRequests('anime/filter').length === 6, { what: 'the next choice' })
    assert.equal(apiRequests('anime/filter').at(-1).query,
      'page=1&size=15&genres=%D0%94%D1%80%D0%B0%D0%BC%D0%B0&score_start=7&score_end=10&kind=movie')
  })

  test('recent searches keep the five newest', async () => {
    const seeded = [1, 2, 3, 4, 5].map((id) => ({ anime_id: id, title: `Недавний ${id}`, pic: '' }))
    await exec("localStorage.setItem('search_recent', arguments[0])", JSON.stringify(seeded))
    await openNav('Главная', 'home')
    await openSearch()
    assert.deepEqual(await texts('.search_recent_element_title'), seeded.map((e) => e.title))
    await clickText(app.session, '.search_filter_vars button', 'Фильм')
    await waitFor(async () => (await count('.search_filter_results .index-block-content-element')) > 0, { what: 'films' })
    await exec(`[...document.querySelectorAll('.search_filter_results .index-block-content-element')]
      .find((e) => e.textContent.includes('Твоё имя')).querySelector('.index-block-content-element-image').click()`)
    await waitFor(async () => (await count(`input[placeholder="${SEARCH}"]`)) === 0, { what: 'the title page' })
    await openSearch()
    assert.deepEqual(await texts('.search_recent_element_title'), ['Твоё имя', 'Недавний 1', 'Недавний 2', 'Недавний 3', 'Недавний 4'])
  })
})

// Friends rows of one list: name and the line under it.
const rows = (list) => exec(
  `const box = document.querySelectorAll('.friends-block-content')[arguments[0]];
   return box ? [...box.querySelectorAll('.friends-block-element-main-info')].map((e) => [e.children[0].textContent, e.children[1].textContent]) : []`,
  list,
)
const pager = (list) => exec("return [...document.querySelectorAll('.friends-block-content')[arguments[0]].querySelectorAll('.pages-list-page')].map((e) => e.textContent)", list)
const pressPage = (list, number) => exec("document.querySelectorAll('.friends-block-content')[arguments[0]].querySelectorAll('.pages-list-page')[arguments[1]].click()", list, number - 1)
const shownName = () => exec("return document.querySelector('.profile-avatar-block-info-username')?.textContent ?? null")
const friendshipButton = () => exec("return document.querySelector('.profile-avatar-block-info-buttons button')?.textContent ?? null")

async function openFriends() {
  await openNav('Друзья', 'group_search')
  await waitFor(async () => (await rows(0)).length === 5 && (await rows(1)).length === 5, { what: 'both lists' })
}

// A PNG's size from its header.
function pngSize(bytes) {
  assert.deepEqual([...bytes.subarray(0, 8)], [0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a], 'a PNG')
  return [bytes.readUInt32BE(16), bytes.readUInt32BE(20)]
}

describe('friends and profiles', () => {
  before(signedInApp)

  test('the friends pager pages by five and the shown page asks nothing; presence at 30 s and 31 s', async () => {
    // Times counted at the moment of the request, early in a second so the
    // page reads them within the same second.
    const presence = standin.override('GET', 'events/presense', {
      handler: async () => {
        while (Date.now() % 1000 > 600) await sleep(20)
        return { json: presenceRecords([
          { username: 'sakura', agoSeconds: 30, anime_title: 'Ван-Пис', episode: 1001, translation: 'Субтитры', time: 75 },
          { username: 'kenji', agoSeconds: 31, anime_title: 'Ван-Пис', episode: 2, translation: 'Субтитры', time: 5 },
        ]) }
      },
    })
    try {
      await openFriends()
      await waitFor(async () => (await rows(0))[0][1] !== 'в друзьях с 01.05.24', { what: 'the presence lines' })
      assert.deepEqual((await rows(0)).slice(0, 3), [
        ['sakura', 'смотрит Ван-Пис, 1001 серия, Субтитры, 01:15'],
        ['kenji', 'онлайн'],
        ['ёжик в тумане', 'в друзьях с 01.05.24'],
      ])
    } finally {
      presence.remove()
    }
    assert.deepEqual(await pager(0), ['1', '2', '3'])
    assert.deepEqual(await pager(1), ['1', '2'])
    standin.clearLog()
    await pressPage(0, 1)
    await sleep(500)
    assert.deepEqual(apiRequests('users/friends/my'), [])
    await pressPage(0, 3)
    await waitFor(async () => JSON.stringify((await rows(0)).map((r) => r[0])) === '["юки","nagi"]', { what: 'page 3' })
    assert.deepEqual(apiRequests('users/friends/my').map((r) => r.query), ['size=5&page=2'])
  })

  test('"Принять" answered 4xx shows "Ошибка" and does not open the row', async () => {
    const refused = standin.override('PUT', 'users/friends/requests/:name', { status: 409, times: 1 })
    await exec("document.querySelectorAll('.friends-block-content')[1].querySelector('.friend-requests-buttons button').click()")
    await waitFor(async () => (await exec("return document.querySelectorAll('.friends-block-content')[1].querySelector('.friend-requests-buttons').textContent")) === 'Ошибка', { what: '"Ошибка"' })
    assert.equal(refused.hits, 1)
    await sleep(700)
    assert.equal(await count('input[placeholder="Кого хочешь найти?"]'), 1, 'still on the friends page')
    assert.equal(await shownName(), null)
  })

  test('a found user\'s friendship goes from none to a request sent', async () => {
    standin.clearLog()
    await keys('Кого хочешь найти?', 'strang')
    await waitFor(async () => (await exec("return [...document.querySelectorAll('.index-block-content .friends-block-element-main-info-username')].map((e) => e.textContent).join()")) === 'stranger', { what: 'the user found' })
    assert.equal(apiRequests('app2/users/search/strang').length, 1)
    await exec("document.querySelector('.index-block-content .friends-block-element').click()")
    await waitFor(async () => (await friendshipButton()) === 'Добавить в друзья', { what: 'the friendship button' })
    assert.equal(await shownName(), '@stranger')
    await clickText(app.session, '.profile-avatar-block-info-buttons button', 'Добавить в друзья')
    await waitFor(async () => (await friendshipButton()) === 'Заявка отправлена', { what: '"Заявка отправлена"' })
    assert.deepEqual(standin.state.social.sent, ['stranger'])
  })

  for (const name of ['кто?', 'max/min']) {
    test(`a link to the profile of "${name}" asks for the name as one path segment`, async (t) => {
      standin.clearLog()
      // The running program's profile stays: the second start only hands the link over.
      const second = new LaunchedApp(x.display, { profile: app.profile, args: [`velm://profile?username=${encodeURIComponent(name)}`] })
      t.after(() => second.stop())
      const ended = await Promise.race([second.exited, sleep(10_000).then(() => null)])
      assert.equal(ended?.code, 0, `the second start ended with ${JSON.stringify(ended)}: ${second.stdout} ${second.stderr}`)
      await waitFor(async () => (await shownName()) === '@' + name, { what: `the profile of ${name}` })
      await waitFor(async () => (await friendshipButton()) !== null, { what: 'the friendship status' })
      const segment = encodeURIComponent(name)
      // The three go out at once; the counters' answer may come after the status is drawn.
      for (const path of ['users/info/', 'users/friends/count/', 'users/friends/status/']) {
        await waitFor(() => apiRequests(path + segment).length > 0, { what: path + segment })
        assert.equal(apiRequests(path + segment).length, 1, path + segment)
      }
    })
  }

  test('one\'s own pictures: a JPEG avatar arrives as a 250 x 250 PNG named "blob", a GIF and a banner as they are', async (t) => {
    await pressInBar(app.session, '.nav-user')
    await waitFor(async () => (await shownName())?.startsWith('@tester'), { what: 'one\'s own profile' })
    await waitFor(() => count('.profile-level-progress').then((n) => n === 1), { what: 'the level bar' })
    const jpeg = Buffer.from(await app.session.executeAsync(
      `const done = arguments[arguments.length - 1];
       const canvas = document.createElement('canvas');
       canvas.width = 1000; canvas.height = 500;
       const c = canvas.getContext('2d');
       c.fillStyle = '#c00'; c.fillRect(0, 0, 500, 500); c.fillStyle = '#00c'; c.fillRect(500, 0, 500, 500);
       canvas.toBlob(async (blob) => {
         const bytes = new Uint8Array(await blob.arrayBuffer());
         let text = ''; for (const b of bytes) text += String.fromCharCode(b);
         done(btoa(text));
       }, 'image/jpeg')`,
    ), 'base64')
    const gif = Buffer.from('R0lGODlhAQABAIAAAP///wAAACwAAAAAAQABAAACAkQBADs=', 'base64')
    const folder = mkdtempSync(join(tmpdir(), 'velmora-e2e-pictures-'))
    t.after(() => rmSync(folder, { recursive: true, force: true }))
    writeFileSync(join(folder, 'photo.jpg'), jpeg)
    writeFileSync(join(folder, 'a.gif'), gif)
    const choose = async (css, file) => {
      const input = await app.session.find(css)
      await app.session.call('POST', `/element/${input}/value`, { text: join(folder, file) })
    }
    const uploads = () => standin.state.social?.uploads ?? []

    await choose('.profile-avatar-change-input', 'photo.jpg')
    await waitFor(() => uploads().length === 1, { what: 'the avatar upload' })
    await choose('.profile-avatar-change-input', 'a.gif')
    await waitFor(() => uploads().length === 2, { what: 'the GIF upload' })
    await choose('.profile-banner-change-input', 'photo.jpg')
    await waitFor(() => uploads().length === 3, { what: 'the banner upload' })

    const [avatar, animated, banner] = uploads()
    assert.deepEqual(avatar.parts.map((p) => [avatar.kind, p.name, p.filename, p.contentType]), [['avatar', 'upload', 'blob', 'image/png']])
    assert.deepEqual(pngSize(avatar.parts[0].data), [250, 250])
    assert.deepEqual(animated.parts.map((p) => [animated.kind, p.name, p.filename, p.contentType]), [['avatar', 'upload', 'a.gif', 'image/gif']])
    assert.ok(animated.parts[0].data.equals(gif))
    assert.deepEqual(banner.parts.map((p) => [banner.kind, p.name, p.filename, p.contentType]), [['banner', 'upload', 'photo.jpg', 'image/jpeg']])
    assert.ok(banner.parts[0].data.equals(jpeg))

    // The level row leads to the game.
    await clickText(app.session, '.profile-under-stats-el-left', 'Уровень')
    await waitFor(async () => (await count('.profile-block')) === 0, { what: 'the profile to close' })
    await switched()
    assert.equal(await exec("return document.querySelector('.navigation-button.active')"), null)
  })
})
