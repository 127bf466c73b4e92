// Search, the catalogue filter, friends and profiles through the real
// program against the stand-in: one program start, signed in once.
import { after, before, describe, test } from 'node:test'
import assert from 'node:assert/strict'
import { sleep, startBuiltStandin, useDisplay, waitFor } from './harness.mjs'
import { byText, clickText, passwordSignIn, press, waitHome } from './client.mjs'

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
    for (const key of ['а', 'т', 'а']) {
      await keys(SEARCH, key)
      await sleep(300)
    }
    const last = Date.now() - 300
    await waitFor(() => apiRequests('anime/search').length > 0, { what: 'the search request' })
    await sleep(1_000)
    const sent = apiRequests('anime/search')
    assert.deepEqual(sent.map((r) => r.query), ['keyword=%D0%B0%D1%82%D0%B0&limit=10&page=0'])
    const wait = sent[0].time - last
    assert.ok(wait >= 1_400 && wait < 2_500, `sent ${wait} ms after the last key`)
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
    await keys(SEARCH, 'abc 0' + ENTER)
    const entered = Date.now()
    await waitFor(() => apiRequests('anime/search').length > 0, { what: 'the search after Enter' })
    assert.deepEqual(apiRequests('anime/search').map((r) => r.query), ['keyword=abc%200&limit=10&page=0'])
    assert.ok(apiRequests('anime/search')[0].time - entered >= 1_400, 'Enter restarts the wait')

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
