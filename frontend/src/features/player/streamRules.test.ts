import { beforeEach, describe, expect, test } from 'vitest'
import { MESSAGES } from './messages'
import {
  deadStartMessage,
  hlsConfig,
  hlsErrorAction,
  seekEndsEpisode,
  seekTarget,
  StallWatch,
  startPositionFor,
  StartWatch,
  storedVolume,
  volumeValue,
} from './streamRules'

beforeEach(() => localStorage.clear())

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
