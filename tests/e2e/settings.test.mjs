// The settings page through the real program: the search, each writer's value
// across restarts (local storage, then the mirror file alone), the password
// checks before the one request, the background picture, version and sites.
import { after, before, test } from 'node:test'
import assert from 'node:assert/strict'
import { existsSync, readFileSync, rmSync, statSync, writeFileSync } from 'node:fs'
import { join } from 'node:path'
import { DrivenApp, Profile, startBuiltStandin, useDisplay, waitFor } from './harness.mjs'
import { ELEMENT_KEY } from './webdriver.mjs'
import { acceptAlert, clickText, fill, passwordSignIn, press, pressInBar } from './client.mjs'
import { solidPng } from '../standin/routes/png.mjs'

const x = useDisplay({ before, after })
const DONE = 'Готово! Перезапустите приложение для обновления фона.'

let standin
before(async () => {
  standin = await startBuiltStandin()
})
after(async () => {
  await standin?.stop()
})

// An element inside one section: the heading's following siblings up to the next heading.
const FIND = `function find(title, selector, label) {
  const heading = [...document.querySelectorAll('.settings-setting-title')].find((e) => e.textContent.trim() === title);
  if (!heading) return null;
  for (let el = heading.nextElementSibling; el && !el.classList.contains('settings-setting-title'); el = el.nextElementSibling) {
    const found = [el, ...el.querySelectorAll(selector)].find((c) => c.matches(selector) && (label === null || c.textContent.trim() === label));
    if (found) return found;
  }
  return null
}`

async function inSection(session, title, selector, label = null) {
  const found = await waitFor(async () => (await session.execute(`${FIND}; return find(...arguments)`, [title, selector, label])) ?? null, {
    what: `${selector} ${label ?? ''} in "${title}"`,
  })
  return found[ELEMENT_KEY]
}

const sectionLine = (session, title) =>
  session.execute(`${FIND}; return find(...arguments)?.textContent ?? null`, [title, '.value-block', null])
const titles = (session) => session.execute("return [...document.querySelectorAll('.settings-setting-title')].map((e) => e.textContent)")
const marks = (session) => session.execute("return [...document.querySelectorAll('.settings-setting-title .queried-setting')].map((e) => e.textContent)")
const value = (session, element) => session.execute('return arguments[0].value', [{ [ELEMENT_KEY]: element }])

async function pressIn(session, title, label) {
  await press(session, await inSection(session, title, 'button', label))
}

async function openSettings(session) {
  await pressInBar(session, '.nav-user-settings')
  await waitFor(async () => (await titles(session)).length === 12, { what: 'the settings page' })
}

const STORED = {
  discord_rich_presence_disabled: 'true',
  saved_player: 'kodik',
  player_alt_conn: 'false',
  skips_category: 'all',
  skipTime: '45',
  fav_trans: 'Русские субтитры',
}

async function shownValues(session) {
  const field = async (title) => value(session, await inSection(session, title, 'input'))
  return {
    discord: await sectionLine(session, 'Отображение активности в Discord'),
    player: await sectionLine(session, 'Выбор плеера'),
    alt: (await sectionLine(session, 'Использовать альтернативное подключение')).split(': ').at(-1),
    skips: await sectionLine(session, 'Пропуск моментов (опенинги/эндинги)'),
    seconds: await field('Самостоятельная перемотка опенинга'),
    fav: await field('Избранная озвучка'),
  }
}
const WRITTEN = {
  discord: 'Текущее значение: Выключено',
  player: 'Текущее значение: Kodik',
  alt: 'Выключено',
  skips: 'Текущее значение: Все',
  seconds: '45',
  fav: 'Русские субтитры',
}

const background = (session) => session.execute("return document.querySelector('.page_image')?.style.backgroundImage ?? null")

test('settings through three runs of one profile', async (t) => {
  await standin.reset()
  const profile = new Profile()
  let app
  t.after(async () => {
    await app?.close()
    profile.remove()
  })
  const dataFolder = join(profile.dataHome, 'net.velmora.papp')
  const wallpaper = join(dataFolder, 'wallpaper')
  const mirror = () => JSON.parse(readFileSync(join(dataFolder, 'cache', 'local-storage.json'), 'utf8'))
  const picture = join(profile.root, 'picture.png')
  writeFileSync(picture, solidPng(8, 8, [200, 40, 90]))

  // Run 1: a fresh profile, signed in by password.
  app = await DrivenApp.open(x.display, { profile })
  const s = app.session
  await passwordSignIn(s)
  await openSettings(s)

  await t.test('version line', async () => {
    await waitFor(async () => (await sectionLine(s, 'Версия приложения')) === '2.4.0 (linux)', { what: 'the version line' })
  })

  await t.test('search: literal, lower case, back to "Все"', async () => {
    const everyTitle = await titles(s)
    await clickText(s, '.page_tab', 'Discord')
    const field = await s.find('input[placeholder="Поиск по параметрам"]')
    for (const [typed, shown, found, highlighted] of [
      ['ПЛЕЕР', 'плеер', ['Выбор плеера'], ['плеер']],
      ['(', '(', ['Пропуск моментов (опенинги/эндинги)'], ['(']],
      [' ', ' ', everyTitle.filter((title) => title.includes(' ')), []],
      ['', '', null, []],
    ]) {
      await fill(s, field, typed)
      assert.equal(await value(s, field), shown)
      assert.deepEqual(await s.execute("return [...document.querySelectorAll('.page_tab.active')].map((e) => e.textContent)"), ['Все'])
      if (found) assert.deepEqual(await titles(s), found)
      else assert.equal((await titles(s)).length, 12)
      await waitFor(async () => JSON.stringify(await marks(s)) === JSON.stringify(highlighted), { what: `highlight of "${typed}"` })
    }
  })

  await t.test('every writer stores its value in local storage and the mirror file', async () => {
    await pressIn(s, 'Отображение активности в Discord', 'Выключить')
    await pressIn(s, 'Выбор плеера', 'Kodik')
    await pressIn(s, 'Использовать альтернативное подключение', 'Выключить')
    await pressIn(s, 'Пропуск моментов (опенинги/эндинги)', 'Все')
    await fill(s, await inSection(s, 'Самостоятельная перемотка опенинга', 'input'), '45')
    await fill(s, await inSection(s, 'Избранная озвучка', 'input'), 'Субт')
    await pressIn(s, 'Избранная озвучка', 'Русские субтитры')
    assert.deepEqual(await shownValues(s), WRITTEN)
    const stored = await s.execute('return Object.fromEntries(Object.keys(arguments[0]).map((k) => [k, localStorage.getItem(k)]))', [STORED])
    assert.deepEqual(stored, STORED)
    await waitFor(() => Object.entries(STORED).every(([k, v]) => mirror()[k] === v), { what: 'the mirror file' })
    assert.ok(Object.keys(mirror()).every((key) => !key.endsWith('auth_token')))
  })

  await t.test('password: checks in order, then one request', async () => {
    const title = 'Смена пароля'
    const first = await inSection(s, title, 'input[placeholder="Введите новый пароль"]')
    const second = await inSection(s, title, 'input[placeholder="Введите новый пароль еще раз"]')
    const result = () => s.execute("return document.querySelector('.settings-result-text')?.textContent ?? null")
    standin.clearLog()
    for (const [a, b, text] of [
      ['short', 'other', 'Введенные пароли не совпадают!'],
      ['seven77', 'seven77', 'Пароль слишком ненадежный!'],
      ['has a space', 'has a space', 'Пароль содержит пробелы!'],
      ['new-secret-1', 'new-secret-1', 'Пароль успешно изменен!'],
    ]) {
      await fill(s, first, a)
      await fill(s, second, b)
      await pressIn(s, title, 'Сменить')
      await waitFor(async () => (await result()) === text, { what: text })
    }
    const changes = standin.log.filter((e) => e.method === 'POST' && e.path.endsWith('app2/users/update/password'))
    assert.deepEqual(changes.map((e) => JSON.parse(e.body)), [{ password: 'new-secret-1' }])
    assert.deepEqual([await value(s, first), await value(s, second)], ['', ''])
    assert.ok(!app.stdout().includes('new-secret-1'))
  })

  await t.test('a chosen picture is written whole into a data folder made for it', async () => {
    const input = await inSection(s, 'Изображение на фоне', 'input.invisible-button-input')
    await s.call('POST', `/element/${input}/value`, { text: picture })
    assert.equal(await acceptAlert(s), DONE)
    await waitFor(() => existsSync(wallpaper), { what: 'the picture file' })
    assert.deepEqual(readFileSync(wallpaper), readFileSync(picture))
  })

  await t.test('the three sites reach the opener', async () => {
    await pressIn(s, 'Управление аккаунтом', 'Управление аккаунтомlink')
    await pressIn(s, 'Помощь', 'Центр помощиlink')
    await pressIn(s, 'Помощь', 'Поддержкаlink')
    const sites = standin.sites
    const wanted = [sites.webSite + '/account', sites.helpSite + '/?from=pc', sites.shortSite + '/support']
    await waitFor(() => profile.opened().length >= 3, { what: 'three addresses at the opener' })
    assert.deepEqual(profile.opened(), wanted)
  })
  await app.close()

  // Run 2: local storage kept; the picture shows; "Сбросить" empties the file.
  app = await DrivenApp.open(x.display, { profile })
  await waitFor(async () => (await background(app.session))?.startsWith('url("blob:'), { what: 'the background picture' })
  await openSettings(app.session)
  assert.deepEqual(await shownValues(app.session), WRITTEN)
  await pressIn(app.session, 'Изображение на фоне', 'Сбросить')
  assert.equal(await acceptAlert(app.session), DONE)
  await waitFor(() => statSync(wallpaper).size === 0, { what: 'an empty picture file' })
  await app.close()

  // Run 3: the web view's storage lost; the mirror file brings the settings back.
  rmSync(join(profile.stateHome, 'net.velmora.papp'), { recursive: true, force: true })
  app = await DrivenApp.open(x.display, { profile })
  await passwordSignIn(app.session, undefined, 'new-secret-1')
  await openSettings(app.session)
  assert.deepEqual(await shownValues(app.session), WRITTEN)
  assert.equal(await background(app.session), '')
})
