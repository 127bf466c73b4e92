import { act } from 'react'
import { afterEach, beforeEach, describe, expect, test, vi } from 'vitest'
import type { Standin } from '../../../../tests/standin/server.mjs'
import { issueTokens } from '../../../../tests/standin/routes/auth.mjs'
import { setAuthValue } from '../../api/tokens'
import { makeStore, type AppStore } from '../../app/store'
import { SETTINGS } from '../../settings'
import type { FakeShell } from '../../testing/fakeShell'
import { useFakeShell, useStandin } from '../../testing/hooks'
import { click, pause, render, type, type Rendered, waitFor } from '../../testing/render'
import { setInternetInfo } from '../common/commonSlice'
import { highlightParts } from './highlight'
import { passwordProblem } from './password'
import { translationSuggestions } from './PlayerSettings'
import { SETTING_SECTIONS } from './sections'
import { SettingsPage } from './SettingsPage'
import { skipFieldShown, skipFieldValue } from './skipTimeField'
import { TRANSLATION_TEAMS } from './translationTeams'

let shell: FakeShell
let store: AppStore
let view: Rendered | undefined

useFakeShell({ clearLocalStorage: true, clearCookies: true }, (fresh) => (shell = fresh))
beforeEach(() => {
  store = makeStore()
  window.__shell_os = { eol: '\n', os_type: 'linux', platform: 'linux', family: 'unix', version: '6', arch: 'x86_64', exe_extension: '' }
  vi.spyOn(window, 'alert').mockImplementation(() => {})
})
afterEach(async () => {
  // The highlight's restart timer a test's last search left running ends inside act.
  if (view) await pause(20)
  view?.unmount()
  view = undefined
  delete window.__shell_os
})

// The version line answers after the first render; the page is open once it shows.
const open = async () => {
  view = render(store, <SettingsPage />)
  await waitFor(() => expect(live('Версия приложения', '.value-block').textContent).not.toBe(''))
  return view
}
const q = <T extends Element = HTMLElement>(selector: string) => view!.container.querySelector<T>(selector)
const all = (selector: string) => [...view!.container.querySelectorAll<HTMLElement>(selector)]
const titles = () => all('.settings-setting-title').map((e) => e.textContent)
const highlighted = () => all('.settings-setting-title .queried-setting').map((e) => e.textContent)
const buttonNamed = (text: string, within: ParentNode = view!.container) =>
  [...within.querySelectorAll('button')].find((b) => b.textContent === text)
const tab = (label: string) => click(all('.page_tab').find((t) => t.textContent === label))
const activeTab = () => all('.page_tab.active').map((t) => t.textContent)
const search = () => q<HTMLInputElement>('input[placeholder="Поиск по параметрам"]')
// The block of one section: its heading and what follows until the next heading.
function section(title: string): HTMLElement {
  const heading = all('.settings-setting-title').find((e) => e.textContent === title)
  if (!heading) throw new Error(`no section ${title}`)
  const box = document.createElement('div')
  for (let el = heading.nextElementSibling; el && !el.classList.contains('settings-setting-title'); el = el.nextElementSibling)
    box.append(el.cloneNode(true))
  return box
}
const live = (title: string, selector: string) => {
  const heading = all('.settings-setting-title').find((e) => e.textContent === title)!
  for (let el = heading.nextElementSibling; el && !el.classList.contains('settings-setting-title'); el = el.nextElementSibling) {
    const found = el.matches(selector) ? el : el.querySelector(selector)
    if (found) return found as HTMLElement
  }
  throw new Error(`no ${selector} in ${title}`)
}
const liveButton = (title: string, label: string) => {
  const heading = all('.settings-setting-title').find((e) => e.textContent === title)!
  for (let el = heading.nextElementSibling; el && !el.classList.contains('settings-setting-title'); el = el.nextElementSibling) {
    const found = el.tagName === 'BUTTON' && el.textContent === label ? el : buttonNamed(label, el)
    if (found) return found
  }
  throw new Error(`no button ${label} in ${title}`)
}

const ALL_TITLES = SETTING_SECTIONS.map((s) => s.title)
const WITH_BLANK = ALL_TITLES.filter((t) => t.includes(' '))

describe('search and tabs', () => {
  test.each<[string, string, string | undefined, string[], string[]]>([
    ['no search on "Все"', '', undefined, ALL_TITLES, []],
    ['"Аккаунт"', '', 'Аккаунт', ['Управление аккаунтом', 'Смена пароля', 'Помощь'], []],
    ['"Плеер"', '', 'Плеер', ALL_TITLES.slice(5, 10), []],
    ['"Discord"', '', 'Discord', ['Отображение активности в Discord'], []],
    ['"Прочее"', '', 'Прочее', ['Версия приложения', 'Информация о подключении', 'Изображение на фоне', 'Помощь'], []],
    ['the word in capitals', 'ПЛЕЕР', undefined, ['Выбор плеера'], ['плеер']],
    ['"("', '(', undefined, ['Пропуск моментов (опенинги/эндинги)'], ['(']],
    ['a pattern character', '.', undefined, [], []],
    ['a backslash', '\\', undefined, [], []],
    ['one blank', ' ', undefined, WITH_BLANK, []],
    ['letters found twice in one title', 'нги', 'Плеер', ['Пропуск моментов (опенинги/эндинги)'], ['нги', 'нги']],
    ['a search that a tab then narrows', 'ак', 'Аккаунт', ['Управление аккаунтом'], ['ак']],
    ['nothing found', 'нет такого', undefined, [], []],
  ])('%s', async (_name, text, tabLabel, shown, marks) => {
    await open()
    if (text) type(search(), text)
    if (tabLabel) tab(tabLabel)
    expect(titles()).toEqual(shown)
    await waitFor(() => expect(highlighted()).toEqual(marks))
  })

  test('typing keeps the text in lower case and returns to "Все"', async () => {
    await open()
    tab('Discord')
    expect(activeTab()).toEqual(['Discord'])
    type(search(), 'ВЕРСИЯ')
    expect(search()!.value).toBe('версия')
    expect(activeTab()).toEqual(['Все'])
    expect(titles()).toEqual(['Версия приложения'])
    expect(q('.queried')?.textContent).toBe('Версия приложения')
    // The version line, drawn again by the search, answers inside act.
    await pause(0)
  })

  test('a blank search shows titles without any highlight box', async () => {
    await open()
    type(search(), '   ')
    expect(q('.queried')).toBeNull()
  })

  test('the highlight restarts its animation after each change', async () => {
    vi.useFakeTimers()
    try {
      await open()
      type(search(), 'вы')
      expect(all('.queried-setting-restart').map((e) => e.textContent)).toEqual(['Вы'])
      act(() => void vi.advanceTimersByTime(10))
      expect(highlighted()).toEqual(['Вы'])
    } finally {
      vi.useRealTimers()
    }
  })

  test('a right click on the tab row shows no menu', async () => {
    await open()
    const event = new MouseEvent('contextmenu', { bubbles: true, cancelable: true })
    all('.page_tab')[1].dispatchEvent(event)
    expect(event.defaultPrevented).toBe(true)
  })
})

describe('highlightParts', () => {
  test.each<[string, string, [string, boolean][] | undefined]>([
    ['Выбор плеера', 'плеер', [['Выбор ', false], ['плеер', true], ['а', false]]],
    ['Discord', 'DISC', [['Disc', true], ['ord', false]]],
    ['a(b(c', '(', [['a', false], ['(', true], ['b', false], ['(', true], ['c', false]]],
    ['x.y', '.', [['x', false], ['.', true], ['y', false]]],
    ['a[b]\\', '[b]\\', [['a', false], ['[b]\\', true]]],
    ['abc', 'zz', [['abc', false]]],
    ['abc', ' ', undefined],
    ['abc', '', undefined],
  ])('%s with %s', (text, searched, parts) => {
    expect(highlightParts(text, searched)?.map((p) => [p.text, p.match])).toEqual(parts)
  })
})

describe('setting writers', () => {
  const mirror = () => JSON.parse(shell.cache.get('local-storage.json') ?? '{}')
  test.each<[string, string, string | undefined, string, string, string, string]>([
    ['Отображение активности в Discord', 'discord_rich_presence_disabled', undefined, 'Включено', 'Выключить', 'true', 'Выключено'],
    ['Отображение активности в Discord', 'discord_rich_presence_disabled', 'x', 'Включено', 'Выключить', 'true', 'Выключено'],
    ['Отображение активности в Discord', 'discord_rich_presence_disabled', 'true', 'Выключено', 'Включить', '', 'Включено'],
    ['Выбор плеера', 'saved_player', undefined, 'Спрашивать', 'Kodik', 'kodik', 'Kodik'],
    ['Выбор плеера', 'saved_player', 'kodik', 'Kodik', 'Velmora', 'velmora', 'Velmora'],
    ['Выбор плеера', 'saved_player', 'other', 'Спрашивать', 'Спрашивать', '', 'Спрашивать'],
    ['Использовать альтернативное подключение', 'player_alt_conn', undefined, 'Авто', 'Включить', 'true', 'Включено'],
    ['Использовать альтернативное подключение', 'player_alt_conn', 'true', 'Включено', 'Выключить', 'false', 'Выключено'],
    ['Использовать альтернативное подключение', 'player_alt_conn', 'false', 'Выключено', 'Авто', '', 'Авто'],
    ['Пропуск моментов (опенинги/эндинги)', 'skips_category', undefined, 'Проверенные', 'Все', 'all', 'Все'],
    ['Пропуск моментов (опенинги/эндинги)', 'skips_category', 'n', 'Проверенные', 'Никакие', 'none', 'Никакие'],
    ['Пропуск моментов (опенинги/эндинги)', 'skips_category', 'maybe', '', 'Проверенные', 'verified', 'Проверенные'],
  ])('%s: stored %s=%s shows "%s"; "%s" stores %s and shows "%s"', async (title, key, stored, before, button, written, after) => {
    if (stored !== undefined) localStorage.setItem(key, stored)
    await open()
    const label = () => live(title, '.value-block').textContent!
    expect(label().endsWith(before === '' ? 'значение: ' : before)).toBe(true)
    click(liveButton(title, button))
    expect(localStorage.getItem(key)).toBe(written)
    expect(label().endsWith(after)).toBe(true)
    await pause(0)
    expect(mirror()[key]).toBe(written)
  })

  test('the alternative connection paragraph reads as one sentence with its value', async () => {
    await open()
    expect(live('Использовать альтернативное подключение', '.value-block').textContent).toBe(
      'Если включено, то в плеере будет использоваться альтернативное соединение. Используйте если испытываете проблемы с воспроизведением видео. Текущее значение: Авто',
    )
  })
})

describe('seconds field', () => {
  test.each<[number, string | undefined, number]>([
    [0, undefined, 80],
    [0, '120', 120],
    [0, '5', 80],
    [0, '301', 80],
    [45, '120', 45],
  ])('value %i with stored %s shows %i', (value, stored, shown) => {
    if (stored !== undefined) localStorage.setItem('skipTime', stored)
    expect(skipFieldShown(value)).toBe(shown)
  })

  test.each([
    ['', 0],
    ['  ', 0],
    ['15', 15],
    ['5', 5],
    ['400', 400],
    ['-3', -3],
    ['abc', 0],
  ])('typed %j stores %i', (typed, stored) => {
    expect(skipFieldValue(typed)).toBe(stored)
  })

  test('typing stores without limits; emptying stores "0" and shows the skip time in force', async () => {
    localStorage.setItem('skipTime', '90')
    await open()
    const field = () => live('Самостоятельная перемотка опенинга', 'input') as HTMLInputElement
    expect(field().value).toBe('90')
    expect([field().min, field().max, field().step]).toEqual(['10', '300', '5'])
    type(field(), '5')
    expect([localStorage.getItem('skipTime'), field().value]).toEqual(['5', '5'])
    type(field(), '')
    expect([localStorage.getItem('skipTime'), field().value]).toEqual(['0', '80'])
  })
})

describe('favourite translation', () => {
  test.each<[string, string[]]>([
    ['', []],
    ['субтитры', ['Субтитры', 'Русские субтитры', 'Английские субтитры']],
    ['DUB', ['Velmora Dub', 'Aurora Dub', 'Neko Fandub']],
    ['дуб', ['Дубляж', 'Северный Дубляж']],
    ['Закадровый перевод', ['Закадровый перевод']],
    ['нет такой', []],
  ])('%j offers %j', (text, names) => {
    expect(translationSuggestions(text)).toEqual(names)
  })

  test('the table holds one hundred distinct names', () => {
    expect(TRANSLATION_TEAMS).toHaveLength(100)
    expect(new Set(TRANSLATION_TEAMS).size).toBe(100)
  })

  test('the field starts from the stored value, stores every change and takes a suggestion', async () => {
    localStorage.setItem('fav_trans', 'Дубл')
    await open()
    const title = 'Избранная озвучка'
    const field = () => live(title, 'input') as HTMLInputElement
    expect(field().value).toBe('Дубл')
    expect([...section(title).querySelectorAll('button')].map((b) => b.textContent)).toEqual(['Дубляж', 'Северный Дубляж'])
    type(field(), 'Субт')
    expect(localStorage.getItem('fav_trans')).toBe('Субт')
    click(liveButton(title, 'Русские субтитры'))
    expect([field().value, localStorage.getItem('fav_trans')]).toEqual(['Русские субтитры', 'Русские субтитры'])
    type(field(), '')
    expect(section(title).querySelectorAll('button')).toHaveLength(0)
    expect(localStorage.getItem('fav_trans')).toBe('')
  })
})

describe('information and sites', () => {
  test('version and OS type; a failing version query shows "error"', async () => {
    await open()
    await waitFor(() => expect(section('Версия приложения').textContent).toBe('2.4.0 (linux)'))
    view!.unmount()
    shell.answers['plugin:app|version'] = () => {
      throw 'no version'
    }
    await open()
    await waitFor(() => expect(section('Версия приложения').textContent).toBe('error (linux)'))
  })

  test('connection info, blurred, with missing values shown as nothing', async () => {
    store.dispatch(setInternetInfo({ country: 'RU', city: 'Казань', ip: '10.0.0.7', offline: false }))
    await open()
    const info = () => live('Информация о подключении', '.value-block')
    expect(info().className).toBe('value-block spoiler')
    expect(info().innerHTML).toBe('Местоположение: RU, Казань<br>IP: 10.0.0.7')
    view!.unmount()
    store.dispatch(setInternetInfo({ offline: true }))
    await open()
    expect(info().innerHTML).toBe('Местоположение: , <br>IP: ')
  })

  test('the three sites go to the opener', async () => {
    shell.answers['plugin:opener|open_path'] = () => null
    await open()
    click(liveButton('Управление аккаунтом', 'Управление аккаунтомlink'))
    click(liveButton('Помощь', 'Центр помощиlink'))
    click(liveButton('Помощь', 'Поддержкаlink'))
    await pause(0)
    expect(shell.calls.filter((c) => c.command === 'plugin:opener|open_path').map((c) => c.args)).toEqual([
      { path: SETTINGS.webSite + '/account' },
      { path: SETTINGS.helpSite + '/?from=pc' },
      { path: SETTINGS.shortSite + '/support' },
    ])
  })
})

describe('background picture', () => {
  const writes = () => shell.calls.filter((c) => c.command === 'plugin:fs|write_file' || c.command === 'write_json')
  const choose = async (bytes: number[]) => {
    const input = live('Изображение на фоне', 'input.invisible-button-input') as HTMLInputElement
    const file = new File([new Uint8Array(bytes)], 'pic.png', { type: 'image/png' })
    Object.defineProperty(input, 'files', { value: [file], configurable: true })
    await act(async () => {
      input.dispatchEvent(new Event('change', { bubbles: true }))
    })
  }

  test('a chosen picture is written whole after the data folder is made; "Сбросить" writes no bytes', async () => {
    shell.answers['plugin:fs|write_file'] = () => null
    await open()
    expect(live('Изображение на фоне', 'input').getAttribute('accept')).toBe('image/*')
    await choose([137, 80, 78, 71])
    await waitFor(() => expect(window.alert).toHaveBeenCalledWith('Готово! Перезапустите приложение для обновления фона.'))
    expect(writes().map((c) => c.command)).toEqual(['write_json', 'plugin:fs|write_file'])
    const written = writes()[1].args as Uint8Array
    expect([...written]).toEqual([137, 80, 78, 71])
    const headers = shell.calls.find((c) => c.command === 'plugin:fs|write_file')
    expect(headers).toBeDefined()

    shell.calls.length = 0
    click(liveButton('Изображение на фоне', 'Сбросить'))
    await waitFor(() => expect(window.alert).toHaveBeenCalledTimes(2))
    expect((writes().find((c) => c.command === 'plugin:fs|write_file')!.args as Uint8Array).length).toBe(0)
  })

  test('a failed write shows no message; choosing nothing writes nothing', async () => {
    shell.answers['plugin:fs|write_file'] = () => {
      throw 'No space left on device (os error 28)'
    }
    const errors = vi.spyOn(console, 'error').mockImplementation(() => {})
    await open()
    await choose([1, 2, 3])
    click(liveButton('Изображение на фоне', 'Сбросить'))
    await pause(0)
    await pause(0)
    expect(window.alert).not.toHaveBeenCalled()
    const input = live('Изображение на фоне', 'input.invisible-button-input') as HTMLInputElement
    Object.defineProperty(input, 'files', { value: [], configurable: true })
    shell.calls.length = 0
    await act(async () => {
      input.dispatchEvent(new Event('change', { bubbles: true }))
    })
    expect(writes()).toEqual([])
    expect(errors.mock.calls).toEqual([
      ['Не удалось сохранить изображение:', 'No space left on device (os error 28)'],
      ['Не удалось сохранить изображение:', 'No space left on device (os error 28)'],
    ])
  })
})

describe('password change', () => {
  test.each<[string, string, string | undefined]>([
    ['abc', 'abcd', 'Введенные пароли не совпадают!'],
    ['long enough 1', 'long enough 2', 'Введенные пароли не совпадают!'],
    ['seven77', 'seven77', 'Пароль слишком ненадежный!'],
    ['', '', 'Пароль слишком ненадежный!'],
    ['😀😀😀x', '😀😀😀x', 'Пароль слишком ненадежный!'],
    ['😀😀😀😀', '😀😀😀😀', undefined],
    ['eight ch', 'eight ch', 'Пароль содержит пробелы!'],
    ['short 1', 'short 1', 'Пароль слишком ненадежный!'],
    ['tab\tinside', 'tab\tinside', undefined],
    ['nbsp\u00a0inside', 'nbsp\u00a0inside', undefined],
    ['eightch8', 'eightch8', undefined],
  ])('%j and %j -> %s', (first, second, problem) => {
    expect(passwordProblem(first, second)).toBe(problem)
  })

  describe('against the stand-in', () => {
    let standin: Standin
    useStandin({ routeApiClient: true }, (started) => (standin = started))
    beforeEach(() => {
      const { accessToken } = issueTokens(standin.state.accounts)
      setAuthValue('access', accessToken, 100)
      setAuthValue('refreshTime', '1', 100)
    })
    const changes = () => standin.log.filter((e) => e.method === 'POST' && e.path.endsWith('app2/users/update/password'))
    const title = 'Смена пароля'
    const fields = () => [...section(title).querySelectorAll('input')].map((i) => i.value)
    const enter = (first: string, second: string) => {
      const [a, b] = [live(title, 'input[placeholder="Введите новый пароль"]'), live(title, 'input[placeholder="Введите новый пароль еще раз"]')]
      type(a, first)
      type(b, second)
      click(liveButton(title, 'Сменить'))
    }
    const result = () => q('.settings-result-text')?.textContent

    test('each failing check stops before any request; the request goes once all pass', async () => {
      const errors = vi.spyOn(console, 'error').mockImplementation(() => {})
      await open()
      expect(result()).toBeUndefined()
      for (const [first, second, text] of [
        ['abc', 'abd', 'Введенные пароли не совпадают!'],
        ['seven77', 'seven77', 'Пароль слишком ненадежный!'],
        ['with space', 'with space', 'Пароль содержит пробелы!'],
      ]) {
        enter(first, second)
        expect(result()).toBe(text)
      }
      await pause(0)
      expect(changes()).toHaveLength(0)
      enter('new-secret', 'new-secret')
      await waitFor(() => expect(result()).toBe('Пароль успешно изменен!'), { timeout: 5000 })
      expect(changes().map((e) => JSON.parse(e.body))).toEqual([{ password: 'new-secret' }])
      expect(changes()[0].headers.authorization).toMatch(/^Bearer acc-/)
      expect(fields()).toEqual(['', ''])
      expect(standin.state.accounts.password).toBe('new-secret')
      // Nothing of the new password reaches the console.
      const logged = JSON.stringify([vi.mocked(console.log).mock.calls, errors.mock.calls])
      expect(logged).not.toContain('new-secret')
      expect(errors.mock.calls).toEqual([])
    })

    test('a refused change keeps the fields and never logs the password', async () => {
      for (const host of ['api1', 'api2', 'api3', 'api4'] as const) await standin.setHost(host, { status: 400 })
      const errors = vi.spyOn(console, 'error').mockImplementation(() => {})
      await open()
      enter('new-secret', 'new-secret')
      await waitFor(() => expect(result()).toBe('Ошибка смены пароля.'))
      expect(fields()).toEqual(['new-secret', 'new-secret'])
      const logged = JSON.stringify([vi.mocked(console.log).mock.calls, errors.mock.calls])
      expect(logged).not.toContain('new-secret')
      expect(errors.mock.calls).toEqual([['Ошибка смены пароля:', 'HTTP 400']])
    })
  })
})
