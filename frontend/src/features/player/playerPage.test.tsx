// The player page with a fake hls.js and scripted answers: handlers of
// earlier starts, the error policy, the gathering counter, the start choice.
import { act } from 'react'
import { afterEach, beforeEach, describe, expect, test, vi } from 'vitest'
import { apiClient } from '../../app/composition'
import { makeStore, type AppStore } from '../../app/store'
import type { Episode, VideoSource } from '../../shared/types'
import { useFakeShell } from '../../testing/hooks'
import { render, type Rendered } from '../../testing/render'
import { setCurrentAnime, setCurrentEpisode, setCurrentQuality, setPageProps, setSkips } from '../common/commonSlice'

const fake = vi.hoisted(() => {
  class FakeHls {
    static instances: FakeHls[] = []
    static Events = {
      MEDIA_ATTACHED: 'hlsMediaAttached',
      ERROR: 'hlsError',
      FRAG_LOADING: 'hlsFragLoading',
      LEVEL_SWITCHED: 'hlsLevelSwitched',
      MANIFEST_PARSED: 'hlsManifestParsed',
      LEVEL_LOADED: 'hlsLevelLoaded',
      LEVEL_UPDATED: 'hlsLevelUpdated',
      FRAG_LOADED: 'hlsFragLoaded',
      FRAG_BUFFERED: 'hlsFragBuffered',
    }
    static isSupported = () => true
    handlers = new Map<string, (event: string, data: unknown) => void>()
    source: string | undefined
    media: HTMLVideoElement | null = null
    destroyed = false
    calls: string[] = []
    streamController: { startPosition: number }
    constructor(public config: Record<string, unknown>) {
      FakeHls.instances.push(this)
      this.streamController = { startPosition: Number(config.startPosition) }
    }
    on(event: string, handler: (event: string, data: unknown) => void) {
      this.handlers.set(event, handler)
    }
    once(event: string, handler: (event: string, data: unknown) => void) {
      this.handlers.set(event, (e, data) => {
        this.handlers.delete(event)
        handler(e, data)
      })
    }
    emit(event: string, data: unknown = {}) {
      this.handlers.get(event)?.(event, data)
    }
    loadSource(source: string) {
      this.source = source
    }
    attachMedia(media: HTMLVideoElement) {
      this.media = media
    }
    detachMedia() {
      this.media = null
      this.calls.push('detachMedia')
    }
    destroy() {
      this.destroyed = true
      this.media = null
    }
    stopLoad() {
      this.calls.push('stopLoad')
    }
    startLoad() {
      this.calls.push('startLoad')
    }
    recoverMediaError() {
      this.calls.push('recoverMediaError')
    }
  }
  return { FakeHls, gather: vi.fn() }
})

vi.mock('hls.js', () => ({ default: fake.FakeHls }))
vi.mock('./sources', async (original) => ({ ...(await original<typeof import('./sources')>()), getVideoSources: fake.gather }))

const { PlayerPage } = await import('./PlayerPage')

useFakeShell({ clearLocalStorage: true }, (shell) => {
  shell.answers.update_rich_presence = () => null
  shell.answers['plugin:window|set_fullscreen'] = () => null
  shell.answers['plugin:window|unmaximize'] = () => null
})

const translations = [{ title: 'A', note: 'voice', quals: [{ quality: 720 }] }]
const episodes: Episode[] = [1, 2, 3, 4, 5].map((number) => ({ ID: number, anime_id: 5, number, translations }))
const source = (episode: number): VideoSource[] => [{ quality: 720, src: `https://s.test/5/${episode}/720.m3u8`, srcName: 'velmora' }]
let episodeList: Episode[] = episodes

let shown: Rendered | undefined
let store: AppStore
let restore: () => void

beforeEach(() => {
  fake.FakeHls.instances = []
  fake.gather.mockReset()
  fake.gather.mockImplementation(async (_a: number, episode: number) => source(episode))
  episodeList = episodes
  const before = apiClient.defaults.adapter
  apiClient.defaults.adapter = async (config) => {
    const data = config.url?.startsWith('episodes/anime/') ? episodeList : config.url?.startsWith('skips/find') ? [] : {}
    return { data, status: 200, statusText: '', headers: {}, config }
  }
  restore = () => {
    apiClient.defaults.adapter = before
  }
  vi.spyOn(HTMLMediaElement.prototype, 'play').mockImplementation(async () => undefined)
  vi.spyOn(HTMLMediaElement.prototype, 'pause').mockImplementation(() => undefined)
})
afterEach(() => {
  shown?.unmount()
  shown = undefined
  restore()
  vi.useRealTimers()
})

const settle = () => act(async () => {
  for (let i = 0; i < 10; i++) await new Promise((done) => setTimeout(done, 0))
})
const lastHls = () => fake.FakeHls.instances.at(-1)!
const common = () => store.getState().common.common

async function mount(watchSave?: { animeId: number; episode: number; time: number }) {
  store = makeStore()
  store.dispatch(setPageProps({ id: 5, watch_save: watchSave }))
  store.dispatch(setCurrentAnime({ id: 5, titles: {} }))
  shown = render(store, <PlayerPage wsRef={{ current: undefined }} />)
  await settle()
}

function endVideo(at: number, duration: number) {
  const video = shown!.container.querySelector('video')!
  Object.defineProperty(video, 'currentTime', { configurable: true, get: () => at, set: () => undefined })
  Object.defineProperty(video, 'duration', { configurable: true, get: () => duration })
  act(() => video.onended?.(new Event('ended')))
}

// The video element's clock as the test sets it; a seek moves it.
function clockOf(video: HTMLVideoElement, duration: number, time = 0) {
  const state = { time, paused: false }
  Object.defineProperty(video, 'currentTime', { configurable: true, get: () => state.time, set: (t: number) => (state.time = t) })
  Object.defineProperty(video, 'duration', { configurable: true, get: () => duration })
  Object.defineProperty(video, 'paused', { configurable: true, get: () => state.paused })
  act(() => video.ontimeupdate?.(new Event('timeupdate')))
  return state
}
const keyUp = (key: string) => act(() => void window.dispatchEvent(new KeyboardEvent('keyup', { key })))

describe('the player as a viewer uses it', () => {
  const video = () => shown!.container.querySelector('video')!

  test.each([
    [754, 0],
    [128, 0],
    [61, 61],
  ])('a save at %s of a 130 s stream starts at %s once the level is known', async (time, start) => {
    await mount({ animeId: 5, episode: 3, time })
    act(() => lastHls().emit('hlsLevelUpdated', { details: { totalduration: 130 } }))
    expect(lastHls().streamController.startPosition).toBe(start)
  })

  // The engine drops audio before the first fragment a media source got: a seek there needs a new one.
  test.each([
    ['back past the resumed place', 25, ['detachMedia'], 25],
    ['back within the first fragment', 50.5, [], 53],
    ['on from it', 90, [], 53],
  ])('a seek %s (to %s s) from a start at 53 s gives the stream a new media source: %o', async (_name, to, calls, startPosition) => {
    await mount({ animeId: 5, episode: 3, time: 53 })
    const hls = lastHls()
    const clock = clockOf(video(), 130, 53)
    act(() => hls.emit('hlsFragBuffered', { frag: { type: 'main', start: 50 } }))
    act(() => hls.emit('hlsFragBuffered', { frag: { type: 'main', start: 60 } }))
    hls.calls.length = 0
    clock.time = to
    act(() => void video().dispatchEvent(new Event('seeking')))
    expect(hls.calls).toEqual(calls)
    expect(hls.media).toBe(video())
    expect(hls.config.startPosition).toBe(startPosition)
  })

  test('a quality chosen at 30 s starts at 30 s; the next episode starts at 0', async () => {
    await mount()
    clockOf(video(), 130, 30.4)
    act(() => void store.dispatch(setCurrentQuality(common().currentQualities![1])))
    await settle()
    expect(lastHls().config.startPosition).toBe(30)
    act(() => void store.dispatch(setCurrentEpisode(episodes[1])))
    await settle()
    expect(lastHls().source).toContain(encodeURIComponent('/5/2/'))
    expect(lastHls().config.startPosition).toBe(0)
  })

  test('each start begins with an empty buffer bar, so an mp4 source shows none of the stream before it', async () => {
    await mount()
    const buffer = () => shown!.container.querySelector<HTMLElement>('.ui_timeline_buffer')!.style.width
    clockOf(video(), 130, 10)
    act(() => lastHls().emit('hlsFragLoading', { targetBufferTime: 138.7 }))
    expect(buffer()).toBe(`${(138.7 / 130) * 100}%`)
    const mp4 = { quality: 720, src: 'https://s.test/5/1/720.mp4', srcName: 'velmora' }
    act(() => void store.dispatch(setCurrentQuality(mp4)))
    await settle()
    expect(video().getAttribute('src')).toBe(mp4.src)
    expect(buffer()).toBe('0%')
  })

  test("a pause while the stream attaches stands; the viewer's play clears it", async () => {
    await mount()
    const play = vi.mocked(HTMLMediaElement.prototype.play)
    const state = clockOf(video(), 130, 0)
    keyUp(' ')
    state.paused = true
    const calls = play.mock.calls.length
    act(() => lastHls().emit('hlsMediaAttached'))
    expect(play.mock.calls.length).toBe(calls)
    keyUp(' ')
    await settle()
    expect(play.mock.calls.length).toBe(calls + 1)
  })

  test('a seek to the end runs the end rule; a seek short of it does not', async () => {
    await mount()
    const state = clockOf(video(), 130, 100)
    keyUp('ArrowRight')
    await settle()
    expect(state.time).toBe(110)
    expect(common().currentEpisode?.number).toBe(1)
    state.time = 125
    keyUp('ArrowRight')
    await settle()
    expect(common().currentEpisode?.number).toBe(2)
  })

  test('two "Yes" answers: the failed translation is never offered again, so the gathering runs twice, not forever', async () => {
    episodeList = [{ ID: 1, anime_id: 5, number: 1, translations: [{ title: 'Sub', note: 'subtitles', quals: [] }, ...translations] }]
    localStorage.setItem('translation_5', 'Sub')
    fake.gather.mockImplementation(async () => [])
    const confirm = vi.spyOn(window, 'confirm').mockImplementation(() => true)
    await mount()
    await settle()
    expect(confirm.mock.calls).toEqual([['Видеоматериал не найден. Переключить озвучку на A?']])
    expect(fake.gather.mock.calls.map((c) => c[2])).toEqual(['Sub', 'A'])
    expect(common().playerMessage).toBe('Видеоматериал не найден. Смените серию или озвучку.')
  })

  test('a start that never plays is given up after 20 s with the error of its kind; one with data is not', async () => {
    vi.spyOn(console, 'warn').mockImplementation(() => {})
    await mount()
    vi.useFakeTimers()
    act(() => void store.dispatch(setCurrentQuality(common().currentQualities![1])))
    const dead = lastHls()
    // A playlist the library cannot read is no network failure: the material text, never the network error.
    act(() => dead.emit('hlsError', { fatal: false, type: 'networkError', details: 'manifestParsingError' }))
    act(() => vi.advanceTimersByTime(19_000))
    expect(dead.destroyed).toBe(false)
    act(() => vi.advanceTimersByTime(2_000))
    expect(dead.destroyed).toBe(true)
    expect(common().playerMessage).toBe('Видеоматериал не найден. Попробуйте сменить серию или озвучку.')

    act(() => void store.dispatch(setCurrentQuality(common().currentQualities![0])))
    const alive = lastHls()
    // With data the watch has nothing left to say: its timer ends with it.
    const timers = vi.getTimerCount()
    act(() => video().onloadeddata?.(new Event('loadeddata')))
    expect(vi.getTimerCount()).toBe(timers - 1)
    act(() => vi.advanceTimersByTime(60_000))
    expect(alive.destroyed).toBe(false)
  })

  test("the viewer's pause rests the stall watch; after the play a failing host is told 3 s on, as without the pause", async () => {
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => {})
    await mount()
    vi.useFakeTimers()
    // A start under the fake clock, so its watches tick by it.
    act(() => void store.dispatch(setCurrentQuality(common().currentQualities![1])))
    const state = clockOf(video(), 130, 10)
    act(() => video().onloadeddata?.(new Event('loadeddata')))
    let looks = 0
    Object.defineProperty(video(), 'readyState', { configurable: true, get: () => (looks++, 0) })
    keyUp(' ')
    state.paused = true
    act(() => lastHls().emit('hlsError', { fatal: false, type: 'networkError', details: 'fragLoadError' }))
    act(() => vi.advanceTimersByTime(1_000))
    const resting = looks
    act(() => vi.advanceTimersByTime(60_000))
    expect(looks).toBe(resting)
    expect(common().playerMessage).not.toBe('Произошла ошибка сети.')
    keyUp(' ')
    state.paused = false
    // The play's promise settles.
    await act(async () => undefined)
    act(() => vi.advanceTimersByTime(2_500))
    expect(looks).toBeGreaterThan(resting)
    expect(common().playerMessage).not.toBe('Произошла ошибка сети.')
    act(() => vi.advanceTimersByTime(1_000))
    expect(common().playerMessage).toBe('Произошла ошибка сети.')
    // The host has been quiet for over 10 s: the stream is asked for again from its place.
    expect(warn.mock.calls).toEqual([['The stream stands still; loading again from', 10]])
  })
})

describe('the player page', () => {
  test('the saved episode starts at the rounded time with the Auto master first; a title without a name plays', async () => {
    await mount({ animeId: 5, episode: 3, time: 60.6 })
    expect(common().currentEpisode?.number).toBe(3)
    expect(common().currentQualities?.map((q) => q.quality)).toEqual([2161, 720])
    expect(lastHls().config.startPosition).toBe(61)
    expect(lastHls().source).toContain('/kodik/master-gen?q=720p%2C')
    expect(lastHls().media).toBeInstanceOf(HTMLVideoElement)
  })

  test('each start replaces the video handlers: three ends reach the fourth episode', async () => {
    await mount()
    for (const next of [2, 3, 4]) {
      endVideo(130, 130)
      await settle()
      expect(common().currentEpisode?.number).toBe(next)
    }
    expect(fake.FakeHls.instances.filter((h) => !h.destroyed)).toHaveLength(1)
  })

  test.each([
    ['a 95 s video', 95, 95],
    ['an end before the duration', 120, 130],
  ])('%s does not move on', async (_name, at, duration) => {
    await mount()
    endVideo(at, duration)
    await settle()
    expect(common().currentEpisode?.number).toBe(1)
  })

  test('only the newest gathering applies, whatever order the answers come in', async () => {
    await mount()
    const pending: ((list: VideoSource[]) => void)[] = []
    fake.gather.mockImplementation((_a: number, episode: number) => new Promise((done) => pending.push(() => done(source(episode)))))
    for (const number of [2, 3, 4]) {
      act(() => void store.dispatch(setCurrentEpisode(episodes[number - 1])))
      await settle()
    }
    const starts = fake.FakeHls.instances.length
    for (const index of [2, 0, 1]) pending[index]([])
    await settle()
    expect(fake.FakeHls.instances.length).toBe(starts + 1)
    expect(lastHls().source).toContain(encodeURIComponent('/5/4/'))
  })

  test('the error policy', async () => {
    vi.spyOn(console, 'warn').mockImplementation(() => {})
    await mount()
    const hls = lastHls()
    act(() => hls.emit('hlsError', { fatal: true, type: 'networkError', details: 'fragLoadError' }))
    expect(common().playerMessage).toBe('Произошла ошибка сети.')
    act(() => hls.emit('hlsError', { fatal: true, type: 'mediaError', details: 'bufferStalledError' }))
    expect(common().playerMessage).toBe('Произошла ошибка загрузки.')
    expect(hls.calls).toEqual(['recoverMediaError'])
    vi.useFakeTimers()
    act(() => hls.emit('hlsError', { fatal: false, type: 'mediaError', details: 'bufferFullError' }))
    expect(hls.calls).toEqual(['recoverMediaError', 'stopLoad'])
    act(() => vi.advanceTimersByTime(499))
    expect(hls.calls).toEqual(['recoverMediaError', 'stopLoad'])
    act(() => vi.advanceTimersByTime(1))
    expect(hls.calls).toEqual(['recoverMediaError', 'stopLoad', 'startLoad'])
    vi.useRealTimers()
    act(() => hls.emit('hlsError', { fatal: true, type: 'otherError', details: 'internalException' }))
    expect(hls.destroyed).toBe(true)
  })

  // What a closed player keeps alive stays alive with its stream's buffers: a running timer or a
  // listener on the element holds the closures that hold the element.
  test('leaving the page destroys the stream, lets go of the video, stops every timer and shows the title bar again', async () => {
    const intervals = new Set<unknown>()
    const setInterval = globalThis.setInterval
    const clearInterval = globalThis.clearInterval
    vi.spyOn(globalThis, 'setInterval').mockImplementation(((run: () => void, ms?: number) => {
      const timer = setInterval(run, ms)
      intervals.add(timer)
      return timer
    }) as typeof globalThis.setInterval)
    vi.spyOn(globalThis, 'clearInterval').mockImplementation((timer) => {
      intervals.delete(timer)
      clearInterval(timer)
    })
    // The player's own listeners on the element; React's event dispatchers go with the element.
    const listeners: { type: string; listener: unknown }[] = []
    const add = HTMLMediaElement.prototype.addEventListener
    const remove = HTMLMediaElement.prototype.removeEventListener
    vi.spyOn(HTMLMediaElement.prototype, 'addEventListener').mockImplementation(function (this: HTMLMediaElement, type: string, listener: EventListenerOrEventListenerObject, options?: boolean | AddEventListenerOptions) {
      if (typeof listener === 'function' && !listener.name.startsWith('bound dispatch')) listeners.push({ type, listener })
      add.call(this, type, listener, options)
    })
    vi.spyOn(HTMLMediaElement.prototype, 'removeEventListener').mockImplementation(function (this: HTMLMediaElement, type: string, listener: EventListenerOrEventListenerObject, options?: boolean | EventListenerOptions) {
      const at = listeners.findIndex((entry) => entry.type === type && entry.listener === listener)
      if (at >= 0) listeners.splice(at, 1)
      remove.call(this, type, listener, options)
    })

    // Playing, with a skip prompt counting down and the stall and progress watches running.
    localStorage.setItem('skip_module_last_actions', 'skip,skip')
    await mount()
    const hls = lastHls()
    const video = shown!.container.querySelector('video')!
    clockOf(video, 130, 10)
    act(() => void store.dispatch(setSkips([{ id: 1, from: 11, to: 40, momentType: 'opening', translation: 'A', moderated: true }])))
    clockOf(video, 130, 10.5)
    expect(video.onended).not.toBeNull()
    expect(intervals.size).toBeGreaterThanOrEqual(3)
    expect(listeners.map((entry) => entry.type).sort()).toEqual(['pause', 'play'])

    shown!.unmount()
    shown = undefined
    expect(hls.destroyed).toBe(true)
    expect([video.ontimeupdate, video.onwaiting, video.onplaying, video.onended, video.onloadeddata, video.onseeking]).toEqual([null, null, null, null, null, null])
    expect(intervals.size).toBe(0)
    expect(listeners.map((entry) => entry.type)).toEqual([])
    expect(common().titleBarHidden).toBe(false)
  })
})
