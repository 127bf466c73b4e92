import { act, useState } from 'react'
import { afterEach, beforeEach, describe, expect, test, vi } from 'vitest'
import { apiClient } from '../../app/composition'
import { makeStore, type AppStore } from '../../app/store'
import type { DownloadedEpisode, Episode, TranslationListEntry, VideoSource } from '../../shared/types'
import { settle, type FakeShell } from '../../testing/fakeShell'
import { useFakeShell } from '../../testing/hooks'
import { click, render, type Rendered } from '../../testing/render'
import { setCurrentAnime } from '../common/commonSlice'
import * as sources from '../player/sources'
import { cancelTask } from '../videos/videosSlice'
import { BETA_TEXT, DIALOG_GREETING, DownloadDialog, episodeEntries, qualitiesOf, translationNames } from './DownloadDialog'

vi.mock('../player/sources', async (original) => ({
  ...(await original<typeof import('../player/sources')>()),
  getDownloadSources: vi.fn(),
  cacheSources: vi.fn(),
}))

let shell: FakeShell
let store: AppStore
let view: Rendered | undefined
let list: unknown
let offered: VideoSource[]
useFakeShell({}, (fresh) => {
  shell = fresh
  store = makeStore()
})
beforeEach(() => {
  list = []
  offered = []
  vi.spyOn(apiClient, 'get').mockImplementation(async (url: string) => {
    if (list instanceof Error) throw list
    return { data: list, status: 200, url } as never
  })
  vi.mocked(sources.getDownloadSources).mockClear().mockImplementation(async () => offered)
  vi.mocked(sources.cacheSources).mockClear().mockImplementation(async () => {})
})
afterEach(() => view?.unmount())

const entry = (episode: number, translation: string, quality: number): TranslationListEntry => ({ episode, translation, quality })
const ep = (number: number): Episode => ({ ID: number, anime_id: 7, number, translations: [] })
const downloaded = (episode: number, translation: string, quality: number, anime_id = 7): DownloadedEpisode => ({
  anime_id, episode, translation, quality, title: `Foo ${episode} эп. в ${translation} (${quality}p)`,
})

// The row that owns the dialog: its click would open the player.
let rowClicks = 0
function Row({ number, open = true }: { number: number; open?: boolean }) {
  const [dwDiagOpen, setDwDiagOpen] = useState(open)
  return (
    <div className="row" data-open={String(dwDiagOpen)} onClick={() => rowClicks++}>
      <button className="toggle" onClick={() => setDwDiagOpen(true)} />
      <DownloadDialog dwDiagOpen={dwDiagOpen} setDwDiagOpen={setDwDiagOpen} episode={ep(number)} />
    </div>
  )
}

async function show(open = true) {
  rowClicks = 0
  view = render(store, <Row number={2} open={open} />)
  await act(settle)
}
const q = (css: string) => view!.container.querySelector(css)
const texts = (css: string) => [...view!.container.querySelectorAll(css)].map((e) => e.textContent)
const byText = (css: string, text: string) => [...view!.container.querySelectorAll(css)].find((e) => e.textContent === text)
const lines = () => view!.container.querySelectorAll('.diag-choose-line')
const buttons = (line: number) => [...lines()[line].querySelectorAll('button')].map((b) => `${b.textContent}:${b.className}`)
async function press(element: Element | undefined) {
  click(element)
  await act(settle)
}

describe('list helpers', () => {
  test('entries of the row episode only; malformed ones and non-lists left out', () => {
    const answer = [entry(2, 'A', 720), entry(1, 'A', 1080), null, { episode: '2', translation: 'B', quality: 480 }, entry(2, 'B', 480)]
    expect(episodeEntries(answer, 2)).toEqual([entry(2, 'A', 720), entry(2, 'B', 480)])
    expect(episodeEntries({ episode: 2 }, 2)).toEqual([])
  })

  test('names without repeats in order of first appearance; qualities in order with repeats', () => {
    const entries = [entry(2, 'B', 720), entry(2, 'A', 1080), entry(2, 'B', 480), entry(2, 'B', 720)]
    expect(translationNames(entries)).toEqual(['B', 'A'])
    expect(qualitiesOf(entries, 'B')).toEqual([720, 480, 720])
    expect(qualitiesOf(entries, '')).toEqual([])
  })
})

describe('DownloadDialog', () => {
  beforeEach(() => {
    store.dispatch(setCurrentAnime({ id: 7, titles: { russian: 'Foo' } }))
  })

  test('opening asks for the translation list; choices light up; the greeting and the beta note show', async () => {
    list = [entry(2, 'B', 720), entry(1, 'X', 1080), entry(2, 'A', 1080), entry(2, 'B', 480), entry(2, 'B', 720)]
    await show()
    expect(vi.mocked(apiClient.get).mock.calls.map((c) => c[0])).toEqual(['kodik/velmora/list/7'])
    expect(texts('.diag-title')).toEqual(['Выберите озвучку:', 'Выберите качество:'])
    expect(buttons(0)).toEqual(['B:diag-button', 'A:diag-button'])
    await press(byText('.diag-choose-line button', 'B'))
    expect(buttons(0)).toEqual(['B:diag-button accent', 'A:diag-button'])
    expect(buttons(1)).toEqual(['720p:diag-button', '480p:diag-button', '720p:diag-button'])
    await press(byText('.diag-choose-line button', '480p'))
    expect(buttons(1)).toEqual(['720p:diag-button', '480p:diag-button accent', '720p:diag-button'])
    // another translation keeps the chosen quality
    await press(byText('.diag-choose-line button', 'A'))
    expect(buttons(1)).toEqual(['1080p:diag-button'])
    expect(buttons(2)).toEqual(['Отмена:diag-button', 'Скачать:diag-button accent'])
    expect(q('.loader_text')!.textContent).toBe(DIALOG_GREETING)
    expect(q('.beta_text')!.textContent).toBe(BETA_TEXT)
  })

  test('a closed dialog shows nothing and asks nothing; each opening asks again', async () => {
    await show(false)
    expect(q('.diag')).toBeNull()
    expect(apiClient.get).not.toHaveBeenCalled()
    await press(q('.toggle')!)
    expect(apiClient.get).toHaveBeenCalledTimes(1)
  })

  test('a failed list request leaves the lists as they were', async () => {
    const errors = vi.spyOn(console, 'error').mockImplementation(() => {})
    list = new Error('HTTP 500')
    await show()
    expect(buttons(0)).toEqual([])
    expect(q('.diag')).not.toBeNull()
    expect(errors.mock.calls).toEqual([['Не удалось получить список озвучек:', 'HTTP 500']])
  })

  test('"Скачать" adds the task of the first source of the chosen quality and closes', async () => {
    list = [entry(2, 'A', 720)]
    offered = [
      { quality: 480, src: 'https://s/480.m3u8' },
      { quality: 720, src: 'https://a' },
      { quality: 720, src: 'https://s/720-a.m3u8' },
      { quality: 720, src: 'https://s/720-b.m3u8' },
    ]
    store.dispatch(cancelTask({ title: 'Foo 2 эп. в A (720p)', src: '' }))
    store.dispatch(cancelTask({ title: 'Other 1 эп. в A (720p)', src: '' }))
    await show()
    await press(byText('.diag-choose-line button', 'A'))
    await press(byText('.diag-choose-line button', '720p'))
    await press(byText('button', 'Скачать'))
    expect(sources.getDownloadSources).toHaveBeenCalledWith(7, 2, 'A', '')
    expect(sources.cacheSources).toHaveBeenCalledWith(7, 2, 'A', offered)
    expect(store.getState().videos.videos.downloadTasks).toEqual([
      { title: 'Foo 2 эп. в A (720p)', src: 'https://s/720-a.m3u8', anime_id: 7, episode: 2, translation: 'A', quality: 720, fragsDone: 0, fragsAll: 999 },
    ])
    // only the new task's own stop is forgotten
    expect(store.getState().videos.videos.tasksToCancel.map((t) => t.title)).toEqual(['Other 1 эп. в A (720p)'])
    expect(q('.diag')).toBeNull()
    await press(q('.toggle')!)
    expect(q('.loader_text')).toBeNull()
  })

  test.each([
    ['nothing chosen', [], [], 'Сначала выберите озвучку'],
    ['no quality chosen', ['A'], [{ quality: 1080, src: 'https://s/1080.m3u8' }], 'Сначала выберите качество'],
    ['no source of that quality', ['A', '1080p'], [{ quality: 720, src: 'https://s/720.m3u8' }], 'Ошибка'],
    ['only a short address', ['A', '1080p'], [{ quality: 1080, src: 'only_auth' }], 'Ошибка'],
  ])('%s: the dialog says so and stays', async (_name, choices, answer, message) => {
    list = [entry(2, 'A', 1080)]
    offered = answer
    await show()
    for (const choice of choices) await press(byText('.diag-choose-line button', choice))
    await press(byText('button', 'Скачать'))
    expect(q('.loader_text')!.textContent).toBe(message)
    expect(store.getState().videos.videos.downloadTasks).toEqual([])
    // A missing choice asks the server nothing.
    expect(vi.mocked(sources.getDownloadSources).mock.calls.length > 0).toBe(message === 'Ошибка')
  })

  test('without a current anime "Скачать" does nothing', async () => {
    store.dispatch(setCurrentAnime(undefined))
    await show()
    await press(byText('button', 'Скачать'))
    expect(sources.getDownloadSources).not.toHaveBeenCalled()
    expect(q('.loader_text')!.textContent).toBe(DIALOG_GREETING)
  })

  test('"Скачанное" lists every downloaded episode of the anime as read at mount', async () => {
    shell.cache.set('downloaded_episodes.json', JSON.stringify([downloaded(1, 'A', 720), downloaded(3, 'B', 1080), downloaded(2, 'A', 720, 8)]))
    await show()
    await press(byText('.diag-header button', 'download_doneСкачанное'))
    expect(q('.diag-title')).toBeNull()
    expect([...view!.container.querySelectorAll('.diag-downloaded')].map((e) => [...e.children].map((c) => c.textContent))).toEqual([
      ['1 эпизод', 'A, 720p'],
      ['3 эпизод', 'B, 1080p'],
    ])
    await press(byText('.diag-header button', 'downloadНовая загрузка'))
    expect(q('.diag-title')).not.toBeNull()
  })

  test('a click on the layer or "Отмена" closes; clicks inside the box do not; none reaches the row', async () => {
    await show()
    await press(q('.diag-window')!)
    expect(q('.diag')).not.toBeNull()
    await press(q('.diag')!)
    expect(q('.diag')).toBeNull()
    await press(q('.toggle')!)
    await press(byText('button', 'Отмена'))
    expect(q('.diag')).toBeNull()
    expect(rowClicks).toBe(1) // the toggle button's own click only
  })
})
