import { afterEach, beforeEach, describe, expect, test, vi } from 'vitest'
import type { Anime, Episode } from '../../shared/types'
import { Fade } from './fade'
import {
  chooseEpisode,
  chooseSource,
  chooseTranslation,
  fadeHidden,
  fadeOpacity,
  filterSkips,
  hlsConfig,
  hlsErrorAction,
  keyAction,
  MESSAGES,
  nextAtEnd,
  nextFade,
  noMaterialQuestion,
  noMaterialOffer,
  alternativeTranslation,
  deadStartMessage,
  seekEndsEpisode,
  StallWatch,
  startPositionFor,
  StartWatch,
  presenceTexts,
  seekTarget,
  shareText,
  skipsCategory,
  storedVolume,
  volumeValue,
  watchDataMessage,
  watchSaveBody,
} from './playback'

beforeEach(() => localStorage.clear())

const episode = (number: number, titles: string[], extra: Partial<Episode> = {}): Episode =>
  Object.freeze({
    ID: number * 10,
    anime_id: 5,
    number,
    translations: Object.freeze(titles.map((title) => Object.freeze({ title, quals: [] }))) as never,
    ...extra,
  })

describe('stream library', () => {
  test('settings: start position from the save, rounded', () => {
    expect(hlsConfig({ animeId: 5, episode: 3, time: 60.6 }).startPosition).toBe(61)
    expect(hlsConfig(undefined)).toEqual({
      debug: false,
      startPosition: 0,
      autoStartLoad: true,
      capLevelToPlayerSize: false,
      enableWorker: true,
      workerPath: expect.stringMatching(/hls\.worker\.js/),
      startFragPrefetch: true,
      maxBufferLength: 30,
      maxMaxBufferLength: 60,
      maxBufferSize: 60_000_000,
      maxBufferHole: 0.5,
      backBufferLength: 60,
      lowLatencyMode: true,
      progressive: true,
    })
  })

  test.each([
    [{ fatal: true, type: 'networkError', details: 'fragLoadError' }, { kind: 'message', message: MESSAGES.network, recoverMedia: false }],
    [{ fatal: true, type: 'networkError', details: 'manifestParsingError' }, { kind: 'message', message: MESSAGES.notFoundTry, recoverMedia: false }],
    [{ fatal: true, type: 'networkError', details: 'levelEmptyError' }, { kind: 'message', message: MESSAGES.notFoundTry, recoverMedia: false }],
    [{ fatal: true, type: 'mediaError', details: 'bufferStalledError' }, { kind: 'message', message: MESSAGES.media, recoverMedia: true }],
    [{ fatal: true, type: 'muxError', details: 'x' }, { kind: 'destroy' }],
    [{ fatal: true }, { kind: 'destroy' }],
    [{ fatal: false, type: 'mediaError', details: 'bufferFullError' }, { kind: 'clear-buffer' }],
    [{ fatal: false, type: 'networkError', details: 'fragLoadError' }, { kind: 'log' }],
    [{}, { kind: 'log' }],
  ])('error %o -> %o', (data, action) => {
    expect(hlsErrorAction(data)).toEqual(action)
  })
})

describe('episode, translation and source choice', () => {
  const list = Object.freeze([episode(1, ['A']), episode(3, ['A']), episode(4, ['A', 'B'])])

  test.each([
    ['a save of this anime', { animeId: 5, episode: 3, time: 754.6 }, 3],
    ['a save whose id is text', { animeId: '5' as unknown as number, episode: 3, time: 1 }, 3],
    ['a save of another anime', { animeId: 6, episode: 3, time: 1 }, 1],
    ['a save of an episode not listed', { animeId: 5, episode: 9, time: 1 }, 1],
    ['no save', undefined, 1],
  ])('%s starts episode %i', (_name, save, number) => {
    expect(chooseEpisode(list, 5, save)?.number).toBe(number)
  })

  test('translation: the preferred title, else the one with most own uploads; frozen lists are not sorted in place', () => {
    const ep = Object.freeze({
      ...episode(1, []),
      translations: Object.freeze([
        Object.freeze({ title: 'kodik only', quals: [] }),
        Object.freeze({ title: 'two', quals: [{ quality: 720 }, { quality: 480 }] }),
        Object.freeze({ title: 'one', quals: [{ quality: 720 }] }),
      ]),
    }) as Episode
    expect(chooseTranslation(ep, 'one')?.title).toBe('one')
    expect(chooseTranslation(ep, '')?.title).toBe('two')
    expect(chooseTranslation(ep, 'missing')?.title).toBe('two')
    expect(chooseTranslation({ ...ep, translations: [] }, 'x')).toBeUndefined()
    expect(alternativeTranslation(ep)?.title).toBe('two')
    expect(noMaterialQuestion(alternativeTranslation(ep))).toBe('Видеоматериал не найден. Переключить озвучку на two?')
    expect(noMaterialQuestion(undefined)).toBe('Видеоматериал в этом плеере не найден. Переключить плеер на Kodik?')
    // What failed is never offered again; with every own upload failed nothing is offered, not Kodik.
    expect(noMaterialOffer(ep, new Set(['two']))).toEqual({ kind: 'translation', translation: ep.translations[2] })
    expect(noMaterialOffer(ep, new Set(['two', 'one']))).toEqual({ kind: 'none' })
    expect(noMaterialOffer({ ...ep, translations: [ep.translations[0]] }, new Set(['kodik only']))).toEqual({ kind: 'kodik' })
    expect(noMaterialOffer({ ...ep, translations: [null as never, { title: 'x', quals: null as never }] })).toEqual({ kind: 'kodik' })
  })

  test.each([
    ['the first when its address is long enough', [['https://a.test/x'], ['https://b.test/y']], 'https://a.test/x'],
    ['the first long address after short ones', [['only_auth'], ['https://a1'], ['https://b.test/y']], 'https://b.test/y'],
    ['none when every address is 10 characters or fewer', [['https://a1'], ['http://b']], undefined],
    ['none of an empty list', [], undefined],
  ])('source: %s', (_name, sources, chosen) => {
    expect(chooseSource(sources.map(([src], i) => ({ quality: 1000 - i, src })))?.src).toBe(chosen)
  })
})

describe('the end of an episode', () => {
  const list = [episode(1, ['A']), episode(2, ['B']), episode(2, ['A']), episode(3, ['A'])]
  test.each([
    ['a 1,400 s episode that ended', 1400, 1400, list[0], 'A', 2],
    ['the next number in another translation only', 1400, 1400, list[3], 'A', undefined],
    ['a 95 s video that ended', 95, 95, list[0], 'A', undefined],
    ['exactly 100 s', 100, 100, list[0], 'A', undefined],
    ['an end reported at time 0', 0, 1400, list[0], 'A', undefined],
    ['an end before the duration', 1300, 1400, list[0], 'A', undefined],
    ['a duration that is no number', 130, Number.NaN, list[0], 'A', undefined],
  ])('%s', (_name, time, duration, current, title, next) => {
    const found = nextAtEnd(time, duration, current, list, title)
    expect(found?.number).toBe(next)
    if (next) expect(found?.translations.some((t) => t.title === title)).toBe(true)
  })
})

describe('seeking and volume', () => {
  test.each([
    [42.4, 130, 42],
    [42.5, 130, 43],
    [500, 130, 130],
    [-5, 130, 0],
    [0, 130, 0],
    [Number.NaN, 130, undefined],
    [Number.POSITIVE_INFINITY, 130, undefined],
    [Number.NEGATIVE_INFINITY, 130, undefined],
    ['12', 130, undefined],
    [undefined, 130, undefined],
    [10, Number.NaN, 0],
  ])('seek to %s of %s lands on %s', (t, duration, expected) => {
    expect(seekTarget(t, duration)).toBe(expected)
  })

  test.each([
    [50, 50],
    [103, 100],
    [-3, 0],
    [Number.NaN, undefined],
    [Number.POSITIVE_INFINITY, undefined],
    ['40', undefined],
  ])('volume %s -> %s', (v, expected) => {
    expect(volumeValue(v)).toBe(expected)
  })

  test.each([
    [null, 75],
    ['', 75],
    ['abc', 75],
    ['NaN', 75],
    ['Infinity', 75],
    ['40', 40],
    ['0', 0],
    ['140', 100],
  ])('stored volume %s reads as %i', (stored, expected) => {
    if (stored !== null) localStorage.setItem('volume', stored)
    expect(storedVolume()).toBe(expected)
  })
})

describe('keys', () => {
  const act = (key: string, fullscreen = false) => {
    const action = keyAction(key, fullscreen)
    if (action?.kind === 'volume') return ['volume', action.to(98), action.to(3)]
    if (action?.kind === 'seek') return ['seek', action.by]
    return action?.kind
  }
  test.each([
    ['f', false, 'fullscreen'],
    ['F', false, 'fullscreen'],
    ['а', false, 'fullscreen'],
    ['А', false, 'fullscreen'],
    ['Escape', false, undefined],
    ['Escape', true, 'fullscreen'],
    [' ', false, 'play'],
    ['ArrowLeft', false, ['seek', -10]],
    ['ArrowRight', false, ['seek', 10]],
    ['ArrowUp', false, ['volume', 103, 8]],
    ['ArrowDown', false, ['volume', 93, -2]],
    ['m', false, ['volume', 0, 0]],
    ['M', false, ['volume', 0, 0]],
    ['k', false, undefined],
    ['Enter', false, undefined],
  ])('%s (fullscreen %s) -> %o', (key, fullscreen, expected) => {
    expect(act(key, fullscreen)).toEqual(expected)
  })
})

describe('start, end and dead starts', () => {
  test.each([
    [754, 130, 0],
    [130, 130, 0],
    [125, 130, 0],
    [124, 130, 124],
    [61, 130, 61],
    [0, 130, 0],
    [61, Number.NaN, 61],
    [Number.NaN, 130, 0],
  ])('a start at %s of a %s s stream begins at %s', (wanted, length, start) => {
    expect(startPositionFor(wanted, length)).toBe(start)
  })

  test.each([
    [130, 130, true],
    [129, 130, true],
    [128, 130, false],
    [130, Number.NaN, false],
    [0, 0, false],
  ])('a seek to %s of %s ends the episode: %s', (target, length, ends) => {
    expect(seekEndsEpisode(target, length)).toBe(ends)
  })

  test('a start is given up 20 s after its last new loading step, each step counting once, unless data came', () => {
    const watch = new StartWatch(0)
    expect(watch.due(19_999)).toBe(false)
    watch.step('manifest', 10_000)
    watch.step('manifest', 19_000)
    expect(watch.due(29_999)).toBe(false)
    expect(watch.due(30_000)).toBe(true)
    const played = new StartWatch(0)
    played.settle()
    expect(played.due(1e9)).toBe(false)
    expect(deadStartMessage({ type: 'networkError', details: 'fragLoadError' })).toBe(MESSAGES.network)
    expect(deadStartMessage({ type: 'networkError', details: 'manifestParsingError' })).toBe(MESSAGES.notFoundTry)
    expect(deadStartMessage({ type: 'mediaError', details: 'bufferStalledError' })).toBe(MESSAGES.media)
    expect(deadStartMessage(undefined)).toBe(MESSAGES.media)
  })
})

// A stall script: each step at a time in ms is a look at the video ([position, wanted, ready]), an
// error the library reported, or a fragment asked for or arrived; each look's verdict is written as
// '' (not stuck) or the message shown, with '+retry' when it loads again.
type StallStep = [number, [number, boolean, boolean] | { error: { fatal?: boolean; type?: string; details?: string } } | 'loading' | 'loaded']
const fragError = (fatal: boolean) => ({ error: { fatal, type: 'networkError', details: 'fragLoadError' } })
const net = MESSAGES.network

describe('a stream that stands still', () => {
  test.each<[string, StallStep[], string[]]>([
    ['playing with no failure is never stuck, however long it waits', [[0, [10, true, true]], [5_000, [10, true, false]], [20_000, [10, true, false]]], ['', '', '']],
    [
      'a fatal network error while the buffer still plays: nothing until it stands 3 s, then the message, a retry after each fatal error, and the end once a fragment comes',
      [
        [0, [10, true, true]], [500, fragError(true)], [1_000, [11, true, true]], [2_000, [12, true, true]],
        [4_000, [12, true, false]], [5_000, [12, true, false]], [5_500, fragError(true)], [6_000, [12, true, false]], [8_000, [12, true, false]],
        [9_000, 'loaded'], [10_000, [12.5, true, true]], [20_000, [12.5, true, false]],
      ],
      ['', '', '', '', net + '+retry', net, net + '+retry', '', ''],
    ],
    [
      'non-fatal errors while the library retries by itself: the message, and no retry of ours until it goes quiet for 10 s',
      [
        [0, [12, true, true]], [100, fragError(false)], [3_500, [12, true, false]], [4_000, 'loading'], [4_100, fragError(false)],
        [8_000, [12, true, false]], [14_100, [12, true, false]],
      ],
      ['', net, net, net + '+retry'],
    ],
    [
      "the viewer's pause is not a stall, and the clock starts again from the play",
      [[0, [20, true, true]], [100, fragError(true)], [1_000, [20, false, false]], [9_000, [20, false, false]], [11_000, [20, true, false]], [14_100, [20, true, false]]],
      ['', '', '', '', net + '+retry'],
    ],
    [
      'a seek while the host is down stays stuck: a jump is no progress',
      [[0, [50, true, true]], [100, fragError(true)], [1_000, [25, true, false]], [3_200, [25, true, false]]],
      ['', '', net + '+retry'],
    ],
    [
      'an unreadable playlist shows the material text and is never retried, whatever arrives',
      [[0, [0, true, false]], [100, { error: { fatal: true, type: 'networkError', details: 'manifestParsingError' } }], [200, fragError(true)], [300, 'loaded'], [3_000, [0, true, false]], [30_000, [0, true, false]]],
      ['', MESSAGES.notFoundTry, MESSAGES.notFoundTry],
    ],
    [
      'a media error holds its own message, is left to the media recovery and ends once it moves',
      [[0, [30, true, true]], [100, { error: { fatal: true, type: 'mediaError', details: 'bufferAppendError' } }], [3_100, [30, true, false]], [20_000, [30, true, false]], [20_500, [30.5, true, true]], [30_000, [30.5, true, false]]],
      ['', MESSAGES.media, MESSAGES.media, '', ''],
    ],
    [
      'a non-fatal media stall tells nothing by itself',
      [[0, [30, true, true]], [100, { error: { fatal: false, type: 'mediaError', details: 'bufferStalledError' } }], [5_000, [30, true, false]]],
      ['', ''],
    ],
  ])('%s', (_name, steps, verdicts) => {
    const watch = new StallWatch(0)
    const seen: string[] = []
    for (const [at, step] of steps) {
      if (step === 'loading') watch.loading(at)
      else if (step === 'loaded') watch.loaded(at)
      else if ('error' in step) watch.failed(step.error, at)
      else {
        const verdict = watch.observe(step[0], step[1], step[2], at)
        seen.push((verdict.message ?? '') + (verdict.retry ? '+retry' : ''))
      }
    }
    expect(seen).toEqual(verdicts)
  })
})

describe('the fade', () => {
  afterEach(() => vi.useRealTimers())

  test.each([
    [10, true, 9.96],
    [0.02, true, -0.02],
    [0, true, 0],
    [-0.02, true, -0.02],
    [3, false, 10],
  ])('one step from %s while playing %s gives %s', (value, playing, next) => {
    expect(nextFade(value, playing)).toBeCloseTo(next, 10)
  })

  test.each([
    [10, 25, 9.9],
    [10, 2500, 0],
    [10, 0, 10],
    [10, -5, 10],
    [10, Number.NaN, 10],
  ])('from %s after %s ms of playing: %s', (value, elapsed, next) => {
    expect(nextFade(value, true, elapsed)).toBeCloseTo(next, 10)
  })

  // The web view may fire a timer later than asked: each wake counts the
  // time that really passed, so the interface still hides 2.5 s after the
  // last movement by the clock.
  test('timers that fire late still hide the interface 2.5 s after the last movement', () => {
    vi.useFakeTimers()
    let clock = 0
    const fade = new Fade(() => clock)
    fade.start(() => true)
    // The wait for the fade out wakes 40 ms late; then each 10 ms step comes 25 ms late.
    clock = 2290
    vi.advanceTimersByTime(2250)
    expect(fadeOpacity(fade.value)).toBeCloseTo(0.84, 5)
    const run = (steps: number) => {
      for (let i = 0; i < steps; i++) {
        clock += 25
        vi.advanceTimersByTime(10)
      }
    }
    run(8)
    expect(fade.hidden).toBe(false)
    run(1)
    expect(fade.hidden).toBe(true)
    fade.set(10)
    clock += 2240
    vi.advanceTimersByTime(2240)
    expect(fade.hidden).toBe(false)
    expect(fadeOpacity(fade.value)).toBe(1)
    fade.stop()
  })

  test.each([
    [10, 1, false],
    [1, 1, false],
    [0.5, 0.5, false],
    [0.01, 0.01, false],
    [0, 0, true],
    [-0.04, 0, true],
  ])('value %s shows opacity %s, hidden %s', (value, opacity, hidden) => {
    expect(fadeOpacity(value)).toBe(opacity)
    expect(fadeHidden(value)).toBe(hidden)
  })

  test('fully visible for about 2.25 s of playing, hidden at 2.5 s; pausing brings it back at once', () => {
    vi.useFakeTimers()
    const fade = new Fade()
    let playing = true
    const video = new EventTarget()
    const visibility: boolean[] = []
    const values: number[] = []
    fade.subscribeVisibility(() => visibility.push(fade.hidden))
    fade.onValue((value) => values.push(value))
    fade.start(() => playing, video)
    vi.advanceTimersByTime(2240)
    // Nothing the display shows moved yet, so nothing stepped.
    expect(values).toEqual([10])
    expect(fadeOpacity(fade.value)).toBe(1)
    vi.advanceTimersByTime(200)
    expect(fadeOpacity(fade.value)).toBeGreaterThan(0)
    expect(fadeOpacity(fade.value)).toBeLessThan(1)
    vi.advanceTimersByTime(70)
    expect(fade.hidden).toBe(true)
    // Hidden, the fade waits for nothing: no timer is left.
    expect(vi.getTimerCount()).toBe(0)
    expect(visibility).toEqual([true])
    playing = false
    video.dispatchEvent(new Event('pause'))
    expect(fade.value).toBe(10)
    expect(visibility).toEqual([true, false])
    // Paused, the value holds without a timer, and time paused does not count.
    expect(vi.getTimerCount()).toBe(0)
    vi.advanceTimersByTime(5000)
    playing = true
    video.dispatchEvent(new Event('play'))
    vi.advanceTimersByTime(2240)
    expect(fadeOpacity(fade.value)).toBe(1)
    vi.advanceTimersByTime(270)
    expect(fade.hidden).toBe(true)
    fade.stop()
    expect(fade.running).toBe(false)
    expect(vi.getTimerCount()).toBe(0)
  })
})

describe('skip moments', () => {
  const moments = [
    { id: 1, from: 30, to: 50, momentType: 'opening', translation: 'A', moderated: true },
    { id: 2, from: 100, to: 110, momentType: 'ending', translation: 'A', moderated: false },
    { id: 3, from: 30, to: 50, momentType: 'opening', translation: 'B', moderated: true },
  ]
  test.each([
    [undefined, 'verified', [1]],
    ['', 'verified', [1]],
    ['x', 'verified', [1]],
    ['none', 'none', []],
    ['verified', 'verified', [1]],
    ['all', 'all', [1, 2]],
    ['anything', 'all', [1, 2]],
  ])('category %s reads as %s and keeps %o', (stored, category, ids) => {
    if (stored !== undefined) localStorage.setItem('skips_category', stored)
    expect(skipsCategory()).toBe(category)
    expect(filterSkips(moments, 'A', skipsCategory()).map((m) => m.id)).toEqual(ids)
  })

  test('an answer that is not a list keeps nothing', () => {
    expect(filterSkips({ error: 1 }, 'A', 'all')).toEqual([])
    expect(filterSkips([null, 3, ...moments], 'A', 'all').map((m) => m.id)).toEqual([1, 2])
  })
})

describe('what the player sends', () => {
  const anime = { id: 5, titles: { russian: 'Провожающая в последний путь Фрирен и другие истории' }, uhd: true } as Anime
  const nameless = { id: 6, titles: {} } as Anime
  const ep = episode(3, ['A'])

  test('presence: 32 characters of the title, the 4K mark, the episode and translation; no title gives empty text', () => {
    expect(presenceTexts(anime, ep, 'AniLibria')).toEqual({
      details: 'Смотрит Провожающая в последний путь Фри в 4К',
      state: '3 серия (AniLibria)',
    })
    expect(presenceTexts(nameless, ep, 'A')).toEqual({ details: 'Смотрит ', state: '3 серия (A)' })
    expect(presenceTexts({ id: 7 } as Anime, ep, 'A').details).toBe('Смотрит ')
  })

  test('the save body and the socket message carry whole seconds; a nameless title is "???"', () => {
    expect(watchSaveBody(anime, ep, 'A', 14.6, 3599)).toEqual({ anime_id: 5, number: 3, translation: 'A', time: 15, duration: 3599 })
    expect(JSON.parse(watchDataMessage(nameless, ep, 'A', 14.4))).toEqual({
      key: 'send_watch_data',
      value: { anime_id: 6, episode: 3, translation: 'A', time: 14, agent: 'Desktop App', anime_title: '???' },
    })
    expect(JSON.parse(watchDataMessage(anime, ep, 'A', 1)).value.anime_title).toBe(anime.titles.russian)
  })

  test('the share text', () => {
    expect(shareText('01:05', '02:10', anime, ep)).toBe(
      `Момент: 01:05 / 02:10\nАниме: ${anime.titles.russian}\nЭпизод: 3\nСмотри на velmora`,
    )
    expect(shareText('00:01', '02:10', nameless, undefined)).toBe('Момент: 00:01 / 02:10\nАниме: \nЭпизод: \nСмотри на velmora')
  })
})
