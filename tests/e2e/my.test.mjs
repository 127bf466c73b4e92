// Page "my" through the real program: each tab from its cache file before the
// hosts answer, then fresh; the folder forms with their messages; a folder of
// 25 titles paged by "Загрузить больше"; right clicks on the tab row.
import { after, before, test } from 'node:test'
import assert from 'node:assert/strict'
import { readFileSync } from 'node:fs'
import { join } from 'node:path'
import { DrivenApp, Profile, startBuiltStandin, useDisplay, waitFor } from './harness.mjs'
import { ELEMENT_KEY } from './webdriver.mjs'
import { acceptAlert, clickText, fill, passwordSignIn, press } from './client.mjs'
import { createFolders } from '../standin/routes/folders.mjs'

const x = useDisplay({ before, after })
const API = ['api1', 'api2', 'api3', 'api4']
const BIG = 'Большая папка'

let standin
before(async () => {
  standin = await startBuiltStandin()
})
after(async () => {
  await standin?.stop()
})

const tabs = (s) => s.execute("return [...document.querySelectorAll('.index-block-top-buttons .page_tab')].map((e) => e.textContent)")
const heading = (s) => s.execute("return document.querySelector('.index-block .index-page-block-title')?.firstChild?.textContent ?? null")
const cards = (s) => s.execute("return [...document.querySelectorAll('.index-block-content-element-info-title')].map((e) => e.textContent)")
const spinning = (s) => s.execute("return !!document.querySelector('.search_loader')")
const api = () => standin.log.filter((e) => API.includes(e.host) && e.method !== 'OPTIONS')
  .map((e) => `${e.method} ${e.url.replace(/^\/(res\.(mirror|main)\/)?/, '')}`)

async function openMy(s) {
  const button = await waitFor(
    () => s.execute("return [...document.querySelectorAll('.navigation-button')].find((b) => b.textContent.includes('Библиотека')) ?? null"),
    { what: 'the library button' },
  )
  await press(s, button[ELEMENT_KEY])
  await waitFor(async () => (await tabs(s)).includes('+'), { what: 'page "my"' })
}

// A right click as the page gets it, once the tab is drawn (a page opened again shows its folders
// after their answer); answers whether the menu was suppressed.
async function rightClick(s, label) {
  await waitFor(async () => (await tabs(s)).includes(label), { what: `the tab "${label}"` })
  return s.execute(
    `const tab = [...document.querySelectorAll('.page_tab')].find((e) => e.textContent === arguments[0]);
     const event = new MouseEvent('contextmenu', { bubbles: true, cancelable: true, button: 2 });
     tab.dispatchEvent(event);
     return event.defaultPrevented`,
    [label],
  )
}

test('page "my" through two runs of one profile', async (t) => {
  await standin.reset()
  const profile = new Profile()
  let app
  t.after(async () => {
    await app?.close()
    profile.remove()
  })
  const cacheFile = (name) => JSON.parse(readFileSync(join(profile.dataHome, 'net.velmora.papp', 'cache', name), 'utf8'))
  standin.state.recently = Array.from({ length: 40 }, (_, i) => (i % 12) + 1)
  standin.state.folders = createFolders()
  standin.state.folders.push({ title: BIG, createdDate: '2026-12-15T08:00:00Z', items: Array.from({ length: 25 }, (_, i) => (i % 12) + 1) })

  app = await DrivenApp.open(x.display, { profile })
  const s = app.session
  await passwordSignIn(s)
  standin.clearLog()
  await openMy(s)

  await t.test('recently: 40 ids lead to one request for the first 15', async () => {
    await waitFor(async () => !(await spinning(s)) && (await cards(s)).length === 15, { what: 'fifteen titles' })
    // The home page shown before may still ask for its own titles; page "my" asks once, for 15.
    const asked = api().filter((p) => p.startsWith('GET anime/ids'))
    assert.equal(asked.filter((p) => p === 'GET anime/ids?ids=1,2,3,4,5,6,7,8,9,10,11,12,1,2,3').length, 1, asked.join('\n'))
    assert.ok(asked.every((p) => p.split('=')[1].split(',').length <= 15), asked.join('\n'))
    assert.equal(cacheFile('saves_recently.json').length, 15)
  })

  await t.test('folders: system folders first, then the newest', async () => {
    const shown = await tabs(s)
    assert.deepEqual(shown.slice(3), ['Буду смотреть', 'Просмотрено', 'Заброшено', 'Отслеживаемое', BIG, 'С друзьями / ?', 'Любимое', '+'])
  })

  await t.test('right clicks: nothing on "+" or a fixed tab; a folder tab opens its form', async () => {
    assert.equal(await rightClick(s, '+'), true)
    assert.equal(await rightClick(s, 'Недавно смотрели'), true)
    assert.equal(await heading(s), 'Недавно смотрели')
    assert.equal(await rightClick(s, 'Любимое'), true)
    assert.equal(await heading(s), 'Любимое (редактирование)')
  })

  await t.test('"Загрузить больше" pages the 25-title folder once, even on a double click', async () => {
    await clickText(s, '.page_tab', BIG)
    await waitFor(async () => (await cards(s)).length === 20 && !(await spinning(s)), { what: 'the first page' })
    standin.clearLog()
    const more = await waitFor(() => s.execute("return document.querySelector('.load_more_button')"), { what: 'the load-more button' })
    await s.execute('arguments[0].click(); arguments[0].click()', [more])
    await waitFor(async () => (await cards(s)).length === 25, { what: 'all 25 titles' })
    assert.equal(await s.execute("return document.querySelector('.load_more_button')"), null)
    assert.deepEqual(api(), [`GET folders/${encodeURIComponent(BIG)}/items?page=1`])
  })

  await t.test('create, rename, clear and delete a folder, each with its message', async () => {
    await clickText(s, '.page_tab', '+')
    await fill(s, await s.find('.folders_edit_el input'), 'Проба')
    await clickText(s, 'button', 'Создать')
    // The page opens afresh with the new folder.
    await waitFor(async () => (await tabs(s)).includes('Проба'), { what: 'the new folder tab' })
    assert.ok(standin.state.folders.some((f) => f.title === 'Проба'))
    standin.state.folders.find((f) => f.title === 'Проба').items = [1, 2]

    await rightClick(s, 'Проба')
    standin.clearLog()
    await clickText(s, 'button', 'Очистить папку')
    assert.equal(await acceptAlert(s), 'Успех!')
    await fill(s, await s.find('.folders_edit_el input'), 'Проба 2')
    await clickText(s, 'button', 'Применить')
    assert.equal(await acceptAlert(s), 'Успех!')
    // The form keeps its old title until the page is opened again, so the next request fails.
    await clickText(s, 'button', 'Удалить папку')
    assert.equal(await acceptAlert(s), 'Ошибка!')
    assert.deepEqual(api(), [
      `DELETE folders/${encodeURIComponent('Проба')}?truncate=true`,
      `PUT folders/${encodeURIComponent('Проба')}/${encodeURIComponent('Проба 2')}`,
      `DELETE folders/${encodeURIComponent('Проба')}?truncate=false`,
    ])
    const renamed = standin.state.folders.find((f) => f.title === 'Проба 2')
    assert.deepEqual(renamed?.items, [])
    assert.ok((await tabs(s)).includes('Проба'))

    await openMy(s)
    await rightClick(s, 'Проба 2')
    await clickText(s, 'button', 'Удалить папку')
    assert.equal(await acceptAlert(s), 'Успех!')
    assert.equal(api().at(-1), `DELETE folders/${encodeURIComponent('Проба 2')}?truncate=false`)
    assert.ok(!standin.state.folders.some((f) => f.title === 'Проба 2'))
  })

  await t.test('a folder name of "", "." or ".." sends nothing and says "Ошибка!"; the text and the folders stay', async () => {
    const forms = [
      { open: () => clickText(s, '.page_tab', '+'), button: 'Создать', title: 'Новая папка' },
      { open: () => rightClick(s, 'Любимое'), button: 'Применить', title: 'Любимое (редактирование)' },
    ]
    const folders = () => standin.state.folders.map((f) => `${f.title}:${f.items.length}`)
    const before = folders()
    const shownTabs = await tabs(s)
    // Anything at all on an API host but the friends' presence polls would be a request the form sent.
    const sent = () => standin.log.filter((e) => API.includes(e.host) && !e.url.includes('events/presense')).map((e) => `${e.method} ${e.url}`)
    for (const { open, button, title } of forms) {
      await open()
      assert.equal(await heading(s), title)
      for (const name of ['', '.', '..']) {
        await fill(s, await s.find('.folders_edit_el input'), name)
        standin.clearLog()
        await clickText(s, 'button', button)
        assert.equal(await acceptAlert(s), 'Ошибка!', `${button} ${JSON.stringify(name)}`)
        assert.deepEqual(sent(), [], `${button} ${JSON.stringify(name)}`)
        assert.equal(await s.execute("return document.querySelector('.folders_edit_el input').value"), name)
        assert.equal(await heading(s), title)
      }
    }
    assert.deepEqual(await tabs(s), shownTabs)
    assert.deepEqual(folders(), before)
  })

  await t.test('history fills its cache', async () => {
    await openMy(s)
    await clickText(s, '.page_tab', 'История')
    await waitFor(async () => !(await spinning(s)), { what: 'the history' })
    assert.equal(cacheFile('saves_history.json').history.length, 4)
  })
  await app.close()

  // Run 2: every host holds its answers, so each tab shows its cache file first.
  const cachedFolders = cacheFile('my_folders.json').map((f) => f.title)
  standin.state.recently = [8, 4]
  for (const host of API) await standin.setHost(host, 'hold')
  app = await DrivenApp.open(x.display, { profile })
  const r = app.session
  await openMy(r)

  await t.test('cached lists first, then the fresh ones; an empty folder list keeps its file', async () => {
    // The row is drawn before the cache file is read; the cached folders follow.
    await waitFor(async () => JSON.stringify((await tabs(r)).slice(3, -1)) === JSON.stringify(cachedFolders), { what: 'the cached folders' })
    await waitFor(async () => (await cards(r)).length === 15, { what: 'the cached titles' })
    assert.equal(await spinning(r), true)
    standin.override('GET', 'folders/my', { json: [] })
    for (const host of API) await standin.setHost(host, 'normal')
    await waitFor(async () => JSON.stringify(await cards(r)) === JSON.stringify(['Ван-Пис', 'Провожающая в последний путь Фрирен']), { what: 'the fresh titles' })
    // The empty answer is the row shown (no folder tabs); only the file keeps the last non-empty list.
    await waitFor(async () => JSON.stringify(await tabs(r)) === JSON.stringify(['Недавно смотрели', 'История', 'Скачаное', '+']), { what: 'the empty folder list' })
    assert.deepEqual(cacheFile('my_folders.json').map((f) => f.title), cachedFolders)

    for (const host of API) await standin.setHost(host, 'hold')
    await clickText(r, '.page_tab', 'История')
    await waitFor(async () => (await r.execute("return document.querySelectorAll('.history_el').length")) === 4, { what: 'the cached history' })
    const shade = await r.execute("return document.querySelector('.history_el .history_el_b').style.width")
    assert.equal(shade, '50%')
    for (const host of API) await standin.setHost(host, 'normal')
    await waitFor(async () => !(await spinning(r)), { what: 'the fresh history' })
    // Checked again after the history's round trips, by when a write of the empty list would have landed.
    assert.deepEqual(cacheFile('my_folders.json').map((f) => f.title), cachedFolders)
  })
})
