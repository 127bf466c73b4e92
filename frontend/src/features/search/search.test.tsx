import { afterEach, beforeEach, describe, expect, test, vi } from 'vitest'
import { act } from 'react'
import type { Standin } from '../../../../tests/standin/server.mjs'
import { makeStore, type AppStore } from '../../app/store'
import type { FakeShell } from '../../testing/fakeShell'
import { useFakeShell, useStandin } from '../../testing/hooks'
import { click, pause, render, waitFor, type Rendered } from '../../testing/render'
import {
  buildFilterQuery,
  EPISODE_COUNT_FILTERS,
  FILTER_GROUPS,
  GENRE_FILTERS,
  KIND_FILTERS,
  lastNumberIn,
  SCORE_FILTERS,
  STATUS_FILTERS,
  toggleFilter,
  UHD_FILTER,
  type FilterEntry,
} from './filters'
import { SearchPage } from './SearchPage'

const entry = (ru: string): FilterEntry => {
  const found = FILTER_GROUPS.flatMap((group) => group.entries).find((e) => e.ru === ru)
  if (!found) throw new Error(`no filter entry ${ru}`)
  return found
}
const choose = (...labels: string[]) => labels.reduce<FilterEntry[]>((query, ru) => toggleFilter(query, entry(ru)), [])
const labels = (query: FilterEntry[]) => query.map((e) => e.ru)

describe('lastNumberIn', () => {
  test.each<[string, number | undefined]>([
    ['abc 2', 2],
    ['abc 0', 0],
    ['abc', undefined],
    ['', undefined],
    ['12 and 345', 345],
    ['https://site.test/anime/1234-title', 1234],
    ['007', 7],
    ['серия٣', undefined], // only ASCII digits count
    ['x'.repeat(10) + '9'.repeat(30), undefined], // too long to name one title
  ])('%j -> %s', (text, number) => {
    expect(lastNumberIn(text)).toBe(number)
  })
})

describe('filter choices', () => {
  test.each<[string, string[], string[]]>([
    ['a second score replaces the first', ['8+', '6+'], ['6+']],
    ['the chosen score again clears the group', ['8+', '6+', '6+'], []],
    ['a genre chosen twice goes away', ['Драма', 'Комедия', 'Драма'], ['Комедия']],
    ['genres add up in the order chosen', ['Спорт', 'Драма'], ['Спорт', 'Драма']],
    ['a replaced choice moves last', ['Сериал', 'Драма', 'Фильм'], ['Драма', 'Фильм']],
    ['groups stay apart', ['1-13', 'Вышел', 'Есть 4К', '7+'], ['1-13', 'Вышел', 'Есть 4К', '7+']],
    ['4K on and off', ['Есть 4К', 'Есть 4К'], []],
  ])('%s', (_name, clicks, chosen) => {
    expect(labels(choose(...clicks))).toEqual(chosen)
  })

  test('the tables: 78 genres, no label in two tables, "111+" ends at 3333', () => {
    expect(GENRE_FILTERS).toHaveLength(78)
    const all = [GENRE_FILTERS, EPISODE_COUNT_FILTERS, STATUS_FILTERS, SCORE_FILTERS, KIND_FILTERS, UHD_FILTER].flat().map((e) => e.ru)
    expect(new Set(all).size).toBe(all.length)
    expect(entry('111+')).toMatchObject({ start: 111, end: 3333 })
    expect(FILTER_GROUPS.map((g) => g.title)).toEqual(['Жанры', 'Серии', 'Статус', 'Оценка', 'Тип', 'Остальное'])
  })
})

describe('buildFilterQuery', () => {
  test.each<[string, string[], number, string]>([
    ['the example', ['Драма', 'Спорт', '7+'], 0,
      'page=0&size=15&genres=%D0%94%D1%80%D0%B0%D0%BC%D0%B0%2C%D0%A1%D0%BF%D0%BE%D1%80%D1%82&score_start=7&score_end=10'],
    ['keys in their order whatever the choice order', ['Есть 4К', 'Фильм', 'Анонс', '1-5', '111+', 'Меха'], 3,
      'page=3&size=15&genres=%D0%9C%D0%B5%D1%85%D0%B0&episodes_start=111&episodes_end=3333&score_start=1&score_end=5&status=anons&kind=movie&uhd=true'],
    ['a blank is "+", brackets are encoded', ['Супер сила', 'Идолы (Жен.)'], 1,
      'page=1&size=15&genres=%D0%A1%D1%83%D0%BF%D0%B5%D1%80+%D1%81%D0%B8%D0%BB%D0%B0%2C%D0%98%D0%B4%D0%BE%D0%BB%D1%8B+%28%D0%96%D0%B5%D0%BD.%29'],
    ['a kind with an underscore', ['Сериал (Special)'], 0, 'page=0&size=15&kind=tv_special'],
    ['nothing chosen', [], 2, 'page=2&size=15'],
  ])('%s', (_name, clicks, page, query) => {
    expect(buildFilterQuery(choose(...clicks), page)).toBe(query)
  })
})

describe('search page against the stand-in', () => {
  let shell: FakeShell
  let standin: Standin
  let store: AppStore
  let view: Rendered | undefined

  useFakeShell({ clearLocalStorage: true }, (fresh) => (shell = fresh))
  useStandin({ routeApiClient: true }, (started) => (standin = started))
  beforeEach(() => {
    store = makeStore()
  })
  afterEach(() => {
    view?.unmount()
    view = undefined
  })

  const $ = (css: string) => view!.container.querySelector<HTMLElement>(css)
  const $$ = (css: string) => [...view!.container.querySelectorAll<HTMLElement>(css)]
  const button = (text: string) => {
    const found = $$('button').find((b) => b.textContent === text)
    if (!found) throw new Error(`no button ${text}`)
    return found
  }
  const filterUrls = () => standin.log.filter((e) => e.path.endsWith('anime/filter')).map((e) => e.url.slice(e.url.indexOf('?') + 1))
  const cards = () => $$('.search_filter_results .index-block-content-element-info-title').map((e) => e.textContent)

  test('no choice sends nothing; the genre row folds to ten and "..."', async () => {
    view = render(store, <SearchPage />)
    const genreRow = () => $$('.search_filter_vars')[0]
    expect([...genreRow().querySelectorAll('button')].map((b) => b.textContent)).toEqual([...GENRE_FILTERS.slice(0, 10).map((e) => e.ru), '...'])
    click(button('...'))
    expect(genreRow().querySelectorAll('button')).toHaveLength(78)
    expect(genreRow().querySelector('.search_more')).toBeNull()
    await pause(100)
    expect(filterUrls()).toEqual([])
    expect($('.search_filter_results')).toBeNull()
    expect($('.search-page-block-title')!.textContent).toBe('Начните писать')
  })

  test('a choice asks, the pager moves the page, "Сбросить" keeps it, and every list is cached', async () => {
    view = render(store, <SearchPage />)
    click(button('Экшен'))
    await waitFor(() => expect(cards().length).toBeGreaterThan(0))
    expect(button('Экшен').className).toBe('search_active_button')
    expect($('.search_filter')!.className).toBe('search_filter active')
    expect(cards()).toHaveLength(7)
    expect($('.page-ind')!.textContent).toBe('Страница 1')
    const cached = JSON.parse(shell.cache.get('animes.json')!).map((a: { id: number }) => a.id)
    expect(cached).toHaveLength(7)

    click(button('Сбросить'))
    await waitFor(() => expect(cards()).toEqual([]))
    click(button('Экшен'))
    click(button('Сериал'))
    await waitFor(() => expect(filterUrls()).toHaveLength(3))
    await waitFor(() => expect(cards().length).toBeGreaterThan(0))
    click($('.search_filter_results_pages_buttons button:not(.page-ind)'))
    // Page 2 of a short list is past its end: the results go, the page stays.
    await waitFor(() => expect(cards()).toEqual([]))
    click(button('Есть 4К'))
    await waitFor(() => expect(filterUrls()).toHaveLength(5))
    expect(filterUrls().slice(2)).toEqual([
      'page=0&size=15&genres=%D0%AD%D0%BA%D1%88%D0%B5%D0%BD&kind=tv',
      'page=1&size=15&genres=%D0%AD%D0%BA%D1%88%D0%B5%D0%BD&kind=tv',
      'page=1&size=15&genres=%D0%AD%D0%BA%D1%88%D0%B5%D0%BD&kind=tv&uhd=true',
    ])
  })

  test('an answer that comes after "Сбросить" brings nothing back', async () => {
    view = render(store, <SearchPage />)
    click(button('Драма'))
    await waitFor(() => expect(cards().length).toBeGreaterThan(0))
    for (const host of ['api1', 'api2', 'api3', 'api4'] as const) await standin.setHost(host, 'hold')
    click(button('Фильм'))
    await waitFor(() => expect(filterUrls()).toHaveLength(2))
    click(button('Сбросить'))
    await act(async () => {
      for (const host of ['api1', 'api2', 'api3', 'api4'] as const) await standin.setHost(host, 'normal')
    })
    await waitFor(() => expect(standin.log.at(-1)!.status).toBe(200))
    await pause(100)
    expect(cards()).toEqual([])
    expect($('.search_filter')!.className).toBe('search_filter')
  })

  test('a failed filter request empties the results and brings the recent list back', async () => {
    localStorage.setItem('search_recent', JSON.stringify([{ anime_id: 3, title: 'Магическая битва', pic: '' }]))
    view = render(store, <SearchPage />)
    expect($$('.search_recent_element_title').map((e) => e.textContent)).toEqual(['Магическая битва'])
    click(button('Драма'))
    await waitFor(() => expect(cards().length).toBeGreaterThan(0))
    expect($('.search_recent')).toBeNull()
    await standin.setHost('api1', { status: 404 })
    click(button('Фильм'))
    await waitFor(() => expect($('.search_recent')).not.toBeNull())
    expect(cards()).toEqual([])
  })

  test('a recent entry opens its title; its delete button only deletes', () => {
    const list = [
      { anime_id: 3, title: 'Магическая битва', pic: 'https://m.test/3.png' },
      { anime_id: 6, title: '', pic: '' },
    ]
    localStorage.setItem('search_recent', JSON.stringify(list))
    view = render(store, <SearchPage />)
    click($$('.search_recent_element_delete')[0])
    expect($$('.search_recent_element')).toHaveLength(1)
    expect(JSON.parse(localStorage.getItem('search_recent')!)).toEqual([list[1]])
    expect(store.getState().common.common.currentPageLoading.page).toBe('index')
    click($('.search_recent_element'))
    expect(store.getState().common.common).toMatchObject({ pageProps: { id: 6 }, currentPageLoading: { page: 'anime' } })
    expect(JSON.parse(localStorage.getItem('search_recent')!)).toEqual([{ anime_id: 6, title: '', pic: '' }])
  })
})
