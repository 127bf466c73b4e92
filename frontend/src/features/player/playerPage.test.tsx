// The player page with a fake hls.js and scripted answers: handlers of
// earlier starts, the error policy, the gathering counter, the start choice.
import { act } from 'react'
import { afterEach, beforeEach, describe, expect, test, vi } from 'vitest'
import { apiClient } from '../../api/client'
import { makeStore, type AppStore } from '../../app/store'
import type { Episode, VideoSource } from '../../shared/types'
import { useFakeShell } from '../../testing/hooks'
import { render, type Rendered } from '../../testing/render'
import { setCurrentAnime, setCurrentEpisode, setPageProps } from '../common/commonSlice'

const fake = vi.hoisted(() => {
  class FakeHls {
    static instances: FakeHls[] = []
    static Events = {
      MEDIA_ATTACHED: 'hlsMediaAttached',
      ERROR: 'hlsError',
      FRAG_LOADING: 'hlsFragLoading',
      LEVEL_SWITCHED: 'hlsLevelSwitched',
    }
    static isSupported = () => true
    handlers = new Map<string, (event: string, data: unknown) => void>()
    source: string | undefined
    media: HTMLVideoElement | null = null
    destroyed = false
    calls: string[] = []
    constructor(public config: Record<string, unknown>) {
      FakeHls.instances.push(this)
    }
    on(event: string, handler: (event: string, data: unknown) => void) {
      this.handlers.set(event, handler)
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

let shown: Rendered | undefined
let store: AppStore
let restore: () => void

beforeEach(() => {
  fake.FakeHls.instances = []
  fake.gather.mockReset()
  fake.gather.mockImplementation(async (_a: number, episode: number) => source(episode))
  const before = apiClient.defaults.adapter
  apiClient.defaults.adapter = async (config) => {
    const data = config.url?.startsWith('episodes/anime/') ? episodes : config.url?.startsWith('skips/find') ? [] : {}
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

  test('leaving the page destroys the stream and shows the title bar again', async () => {
    await mount()
    const hls = lastHls()
    shown!.unmount()
    shown = undefined
    expect(hls.destroyed).toBe(true)
    expect(common().titleBarHidden).toBe(false)
  })
})
