import { act, useState } from 'react'
import { afterEach, beforeEach, describe, expect, test, vi } from 'vitest'
import { makeStore } from '../../app/store'
import type { SkipMoment, VideoSource } from '../../shared/types'
import { settle } from '../../testing/fakeShell'
import { useFakeShell } from '../../testing/hooks'
import { click, render, type Rendered } from '../../testing/render'
import { setCurrentQualities, setCurrentQuality, setPlayerMessage } from '../common/commonSlice'
import { Fade } from './fade'
import { PlayerAlert } from './PlayerAlert'
import { PlayerSettingsMenu, settingsPanelClass } from './PlayerSettingsMenu'
import { QualityTag } from './QualityTag'
import { automaticDecision, storedDecisions } from './skipDecisions'
import { SkipsModule } from './SkipsModule'

useFakeShell({ clearLocalStorage: true })
let shown: Rendered | undefined
afterEach(() => {
  shown?.unmount()
  shown = undefined
  vi.useRealTimers()
})

describe('skip decisions', () => {
  test.each([
    [['skip', 'skip'], 'skip'],
    [['no_skip', 'no_skip', 'skip'], 'no_skip'],
    [['skip', 'no_skip'], undefined],
    [['no_skip'], undefined],
    [['other', 'other'], undefined],
    [[], undefined],
  ])('%o decides %s by itself', (list, decision) => {
    expect(automaticDecision(list)).toBe(decision)
  })

  test.each([
    ['skip', ['skip', 'skip', 'no_skip'], 'skip,skip,skip'],
    ['no_skip', ['skip', 'skip', 'no_skip'], 'no_skip,skip,skip'],
    ['skip', [], 'skip'],
    ['no_skip', ['word', 'other'], 'no_skip,word,other'],
  ] as const)('%s after %o stores %s', (decision, initial, stored) => {
    expect(storedDecisions(decision, initial)).toBe(stored)
  })
})

describe('SkipsModule', () => {
  const opening: SkipMoment = { id: 'op', from: 30, to: 50, momentType: 'opening', translation: 'A', moderated: true }
  const second: SkipMoment = { id: 'x', from: 45, to: 60, momentType: 'other', translation: 'A', moderated: true }
  let setTime: (t: number) => void
  let setPaused: (p: boolean) => void
  let seeks: number[]

  function Harness({ skips }: { skips: SkipMoment[] }) {
    const [time, changeTime] = useState(0)
    const [paused, changePaused] = useState(false)
    setTime = (t) => act(() => changeTime(t))
    setPaused = (p) =>
      act(() => {
        pausedRef.current = p
        changePaused(p)
      })
    return (
      <SkipsModule
        uiVisible
        skips={skips}
        time={time}
        duration={130}
        paused={paused}
        buff={false}
        pausedRef={pausedRef}
        now={clock.now}
        seek={(t) => {
          seeks.push(t)
          changeTime(t)
        }}
      />
    )
  }
  const pausedRef = { current: false }
  // Follows the fake timers unless a case makes it run faster.
  const clock = { lag: 0, now: () => Date.now() + clock.lag }

  function mount(stored: string | undefined, skips = [opening]) {
    if (stored !== undefined) localStorage.setItem('skip_module_last_actions', stored)
    seeks = []
    clock.lag = 0
    pausedRef.current = false
    shown = render(makeStore(), <Harness skips={skips} />)
  }
  const box = () => shown!.container.querySelector<HTMLElement>('.skips_module')!
  const visible = () => box().style.display === 'flex'
  const buttonText = (text: string) =>
    [...shown!.container.querySelectorAll('.skips_module_button')].find((b) => b.textContent === text)

  beforeEach(() => vi.useFakeTimers())

  test.each([
    ['skip,skip', 'waits nothing', [50], 'skip,skip,skip'],
    ['no_skip,no_skip', 'waits nothing', [], 'no_skip,no_skip,no_skip'],
    ['skip,no_skip', 'waits for the user', [], null],
    ['no_skip', 'waits for the user', [], null],
    ['junk,junk', 'waits for the user', [], null],
    [undefined, 'waits for the user', [], null],
  ])('stored %s: after 5 s the prompt %s', async (stored, _what, expectedSeeks, expectedStored) => {
    mount(stored)
    setTime(29)
    expect(visible()).toBe(true)
    act(() => vi.advanceTimersByTime(4_900))
    expect(seeks).toEqual([])
    act(() => vi.advanceTimersByTime(200))
    expect(seeks).toEqual(expectedSeeks)
    expect(localStorage.getItem('skip_module_last_actions')).toBe(expectedStored ?? stored ?? null)
  })

  test('the countdown takes 5 s by the clock when the timer fires 40 times a second', () => {
    mount('skip,skip')
    setTime(29)
    // Each 10 ms step arrives 25 ms after the one before.
    const step = () => {
      clock.lag += 15
      act(() => vi.advanceTimersByTime(10))
    }
    for (let i = 0; i < 199; i++) step()
    expect(seeks).toEqual([])
    step()
    expect(seeks).toEqual([50])
  })

  test('the countdown holds while paused and goes on from where it was', () => {
    mount('skip,skip')
    setTime(31)
    act(() => vi.advanceTimersByTime(3_000))
    setPaused(true)
    act(() => vi.advanceTimersByTime(10_000))
    expect(seeks).toEqual([])
    setPaused(false)
    act(() => vi.advanceTimersByTime(1_900))
    expect(seeks).toEqual([])
    act(() => vi.advanceTimersByTime(200))
    expect(seeks).toEqual([50])
  })

  test.each([
    ['watching during a skip countdown', 'skip,skip,no_skip', 'Смотреть заставку', [], 'no_skip,skip,skip'],
    ['skipping while the prompt waits', 'skip,no_skip', 'Пропустить', [50], 'skip,skip,no_skip'],
    ['watching while the prompt waits', '', 'Смотреть заставку', [], 'no_skip'],
  ])('%s', (_name, stored, label, expectedSeeks, expectedStored) => {
    mount(stored)
    setTime(32)
    click(buttonText(label))
    act(() => vi.advanceTimersByTime(6_000))
    expect(seeks).toEqual(expectedSeeks)
    expect(localStorage.getItem('skip_module_last_actions')).toBe(expectedStored)
    setTime(label === 'Пропустить' ? 51 : 33)
    expect(visible()).toBe(false)
  })

  test('a segment is offered once, also after seeking back; a countdown ends when its prompt hides', () => {
    mount('skip,skip')
    setTime(31)
    setTime(70)
    expect(visible()).toBe(false)
    act(() => vi.advanceTimersByTime(6_000))
    expect(seeks).toEqual([])
    setTime(35)
    expect(visible()).toBe(false)
  })

  test('overlapping moments: the first in list order, then the second once only it holds the time', () => {
    mount('', [opening, second])
    setTime(46)
    expect(box().textContent).toContain('Пропустить')
    click(buttonText('Пропустить'))
    expect(seeks).toEqual([50])
    setTime(55)
    expect(visible()).toBe(true)
    click(buttonText('Пропустить'))
    expect(seeks).toEqual([50, 60])
  })

  test('a moment without id is shown but its buttons do nothing', () => {
    mount('', [{ ...opening, id: undefined as unknown as string }])
    setTime(40)
    expect(visible()).toBe(true)
    click(buttonText('Пропустить'))
    expect(seeks).toEqual([])
    expect(localStorage.getItem('skip_module_last_actions')).toBe('')
  })
})

describe('PlayerAlert', () => {
  test('each message lasts 10 s from the first one set, timers never cancelled', () => {
    vi.useFakeTimers()
    const store = makeStore()
    shown = render(store, <PlayerAlert />)
    const line = () => shown!.container.querySelector('.player_alert')!
    expect(line().className).toBe('player_alert hidden')
    act(() => void store.dispatch(setPlayerMessage('первое')))
    expect(line().className).toBe('player_alert')
    act(() => vi.advanceTimersByTime(4_000))
    act(() => void store.dispatch(setPlayerMessage('второе')))
    act(() => vi.advanceTimersByTime(5_999))
    expect(line().textContent).toBe('второе')
    act(() => vi.advanceTimersByTime(1))
    expect(line().className).toBe('player_alert hidden')
    expect(store.getState().common.common.playerMessage).toBe('')
  })
})

describe('settings panel and quality tag', () => {
  const sources: VideoSource[] = [
    { quality: 2161, src: 'https://h.test/kodik/master-gen?q=1' },
    { quality: 720, src: 'https://s.test/720.m3u8', srcName: 'velmora', tags: ['Загрузил: kate', 'Озвучка: A'] },
    { quality: 480, src: 'https://s.test/480.m3u8', srcName: 'Kodik', tags: ['Источник: Kodik'] },
  ]

  test.each([
    ['menu', 'settings video_obj'],
    ['test', 'settings video_obj'],
    ['quality', 'settings video_obj quality'],
    ['episodes', 'settings video_obj episodes'],
  ] as const)('panel class of %s', (state, className) => {
    expect(settingsPanelClass(state)).toBe(className)
  })

  test('the quality panel marks the playing source; a choice sets it and closes; the tag explains without choosing', async () => {
    const store = makeStore()
    store.dispatch(setCurrentQualities(sources))
    store.dispatch(setCurrentQuality(sources[1]))
    const states: string[] = []
    shown = render(
      store,
      <PlayerSettingsMenu
        settingsMenuState="quality"
        setSettingsMenuState={(s) => states.push(s)}
        fade={new Fade()}
        speed={1}
        setSpeed={() => {}}
        episodesInfo={[]}
      />,
    )
    const buttons = [...shown.container.querySelectorAll('.qua_button')]
    expect(buttons.map((b) => [b.querySelector('p')!.textContent, b.classList.contains('active')])).toEqual([
      ['Авто', false],
      ['720p', true],
      ['480p', false],
    ])
    click(buttons[2].querySelector('.qual_tag'))
    expect(store.getState().common.common.currentQuality).toBe(sources[1])
    const info = shown.container.querySelector('.video_menu_quality_info')!
    expect([...info.querySelectorAll('.quality_info_text')].map((p) => p.textContent)).toEqual([
      'Источник: Kodik',
      'Kodik — Источник видео - Kodik',
    ])
    click(info)
    expect(shown.container.querySelector('.video_menu_quality_info')).toBeNull()
    click(buttons[0])
    expect(store.getState().common.common.currentQuality).toBe(sources[0])
    expect(states).toEqual([''])
    await settle()
  })

  test('a source without a kind has no tag', () => {
    shown = render(makeStore(), <QualityTag qual={{ quality: 1080, src: 'x' }} />)
    expect(shown.container.innerHTML).toBe('')
  })
})

describe('episode and translation lists', () => {
  const translations = [
    { title: 'Субтитры', note: 'subtitles', quals: [] },
    { title: 'AniLibria', note: 'voice', quals: [{ quality: 2160 }, { quality: 1080 }] },
  ]
  const episodes = [1, 2, 3].map((number) => ({ ID: 100 + number, anime_id: 5, number, translations }))

  test('download tags from the downloaded episodes, quality tags, the picked entry; a broken file shows no tags', async () => {
    const { setCurrentAnime, setCurrentEpisode, setCurrentTranslation } = await import('../common/commonSlice')
    const errors = vi.spyOn(console, 'error').mockImplementation(() => {})
    for (const [file, tags] of [
      [JSON.stringify([
        { anime_id: 5, episode: 2, translation: 'AniLibria', quality: 720, title: 't' },
        { anime_id: 6, episode: 3, translation: 'AniLibria', quality: 720, title: 'u' },
        { anime_id: 5, episode: 3, translation: 'Субтитры', quality: 720, title: 'v' },
      ]), { episodes: [2], translations: ['AniLibria', 'Субтитры'] }],
      ['{broken', { episodes: [], translations: [] }],
    ] as const) {
      localStorage.clear()
      const { createFakeShell, drainFileWork } = await import('../../testing/fakeShell')
      const fake = createFakeShell()
      fake.install()
      fake.cache.set('downloaded_episodes.json', file)
      const store = makeStore()
      store.dispatch(setCurrentAnime({ id: 5, titles: { russian: 'Т' } }))
      store.dispatch(setCurrentEpisode(episodes[1]))
      store.dispatch(setCurrentTranslation(translations[1]))
      for (const state of ['episodes', 'translations'] as const) {
        shown = render(
          store,
          <PlayerSettingsMenu settingsMenuState={state} setSettingsMenuState={() => {}} fade={new Fade()} speed={1} setSpeed={() => {}} episodesInfo={episodes} />,
        )
        await act(async () => settle())
        const rows = [...shown.container.querySelectorAll('.episode_button')]
        const withDownload = rows.filter((row) => row.textContent!.includes('download_done'))
        if (state === 'episodes') {
          expect(withDownload.map((row) => row.querySelector('.episode_button_pre')!.textContent)).toEqual(tags.episodes.map(String))
          expect(rows[1].textContent).toContain('Выбрано')
          expect(rows[0].textContent).toContain('4K1080p')
        } else {
          expect(withDownload.map((row) => row.querySelector('.episode_button_info_title')!.textContent)).toEqual(tags.translations)
          expect([...shown.container.querySelectorAll('.translations_category_title')].map((h) => h.textContent)).toEqual([
            'Источник: velmora',
            'Источник: Kodik',
          ])
          click(rows[1])
          expect(store.getState().common.common.currentTranslation?.title).toBe('Субтитры')
          expect(localStorage.getItem('translation_5')).toBe('Субтитры')
        }
        shown.unmount()
        shown = undefined
      }
      // the reads and writes the menus started reach this shell, not the next
      await act(async () => drainFileWork())
      fake.remove()
    }
    expect(errors.mock.calls).toEqual([['Ошибка загрузки:', expect.stringContaining('JSON')]])
  })
})
