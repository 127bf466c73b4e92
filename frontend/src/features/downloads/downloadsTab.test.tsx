import { act, useState } from 'react'
import { afterEach, describe, expect, test } from 'vitest'
import { makeStore, type AppStore } from '../../app/store'
import type { DownloadedEpisode, DownloadTask, Episode, FragRecord } from '../../shared/types'
import { settle, type FakeShell } from '../../testing/fakeShell'
import { useFakeShell } from '../../testing/hooks'
import { click, render, type Rendered } from '../../testing/render'
import { setCurrentAnime } from '../common/commonSlice'
import { addDownloadTask, removeTask, updateTaskStat } from '../videos/videosSlice'
import { DownloadsTab, DOWNLOADS_HINT, partialGroups } from './DownloadsTab'
import { EpisodeDownloadButton } from './EpisodeDownloadButton'
import { addDownloadedEpisode } from './downloadFiles'

let shell: FakeShell
let store: AppStore
let view: Rendered | undefined
useFakeShell({}, (fresh) => {
  shell = fresh
  shell.answers.get_appdata_dir = () => '/data'
  shell.answers['plugin:path|join'] = ({ paths }) => paths.join('/')
  shell.answers.delete_files_async = () => null
  store = makeStore()
})
afterEach(() => view?.unmount())

const hex = (c: string) => c.repeat(64)
const task = (title: string, extra: Partial<DownloadTask> = {}): DownloadTask => ({
  title, src: 'https://s/p.m3u8', anime_id: 7, episode: 1, translation: 'T', quality: 720, fragsDone: 0, fragsAll: 999, ...extra,
})
const episode = (title: string, anime_id = 7): DownloadedEpisode => ({ anime_id, episode: 1, translation: 'T', quality: 720, title })
const frag = (epTitle: string, c: string, ext = 'ts'): FragRecord => ({ server: `${epTitle}/${c}.${ext}`, local: `/data/frags/${hex(c)}.${ext}`, epTitle })
const file = (name: string) => JSON.parse(shell.cache.get(name) ?? 'null')
const put = (name: string, value: unknown) => shell.cache.set(name, JSON.stringify(value))

async function show(tree: React.ReactNode) {
  view = render(store, tree)
  await act(settle)
}
const blocks = () =>
  [...view!.container.querySelectorAll('.downloads_block')].map((block) =>
    [...block.querySelectorAll('.downloads_block_el')].map((el) =>
      [...el.querySelectorAll('.downloads_el_title')].map((p) => p.textContent).join(' | '),
    ),
  )
const element = (section: number, index: number) =>
  view!.container.querySelectorAll('.downloads_block')[section].querySelectorAll('.downloads_block_el')[index]
const deleted = () => shell.calls.filter((c) => c.command === 'delete_files_async').map((c) => (c.args as { paths: string[] }).paths)

describe('partialGroups', () => {
  test('groups by title in order of first appearance, without downloaded and listed titles', () => {
    const records = [frag('A', 'a'), frag('B', 'b'), frag('', 'c'), frag('A', 'd'), frag('D', 'e'), frag('T', 'f')]
    expect(partialGroups(records, [episode('D')], [task('T', { done: true })])).toEqual([
      { title: 'A', records: [records[0], records[3]] },
      { title: 'B', records: [records[1]] },
      { title: '', records: [records[2]] },
    ])
  })
})

describe('DownloadsTab', () => {
  test('three sections: running tasks with their share, downloaded episodes, partly stored groups; then the hint', async () => {
    store.dispatch(addDownloadTask(task('Run 1 эп. в T (720p)', { fragsDone: 1, fragsAll: 3 })))
    store.dispatch(addDownloadTask(task('New 1 эп. в T (720p)')))
    store.dispatch(addDownloadTask(task('Done 1 эп. в T (720p)', { fragsDone: 2, fragsAll: 2, done: true })))
    put('downloaded_episodes.json', [episode('Ep A'), { ...episode(''), title: undefined }])
    put('frags.json', [frag('Ep A', 'a'), frag('Part', 'b'), frag('Run 1 эп. в T (720p)', 'c'), frag('Done 1 эп. в T (720p)', 'd'), frag('', 'e')])
    await show(<DownloadsTab />)
    expect([...view!.container.querySelectorAll('.index-page-block-title.wl')].map((p) => p.textContent)).toEqual([
      'Скачивается',
      'Скачано',
      'Скачано частично',
    ])
    expect(blocks()).toEqual([
      ['Run 1 эп. в T (720p) | 33%', 'New 1 эп. в T (720p) | 0%'],
      ['Ep A', 'Без названия'],
      ['Part', 'Без названия'],
    ])
    expect(element(0, 0).querySelector('.dw-episode-button')!.getAttribute('title')).toBe('Остановить')
    expect(view!.container.querySelector('.download_page_hint')!.textContent).toBe(DOWNLOADS_HINT)
  })

  test('stop asks to cancel without opening the anime; the element opens the anime page', async () => {
    const t = task('Run 1 эп. в T (720p)', { anime_id: 42 })
    store.dispatch(addDownloadTask(t))
    store.dispatch(setCurrentAnime({ id: 1, titles: {} }))
    await show(<DownloadsTab />)
    click(element(0, 0).querySelector('.dw-episode-button'))
    expect(store.getState().videos.videos.tasksToCancel).toEqual([t])
    expect(store.getState().common.common.currentPage).toBe('index')
    click(element(0, 0))
    const common = store.getState().common.common
    expect([common.currentAnime, common.pageProps, common.currentPageLoading]).toEqual([undefined, { id: 42 }, { page: 'anime' }])
  })

  test('deleting an episode removes every entry of its title, its records and its files', async () => {
    put('downloaded_episodes.json', [episode('A', 3), episode('B'), episode('A', 3)])
    put('frags.json', [frag('A', 'a', 'm3u8'), frag('B', 'b'), frag('A', 'c')])
    await show(<DownloadsTab />)
    click(element(1, 0))
    expect(store.getState().common.common.pageProps).toEqual({ id: 3 })
    click(element(1, 0).querySelector('.dw-episode-button'))
    await act(settle)
    expect(blocks()[1]).toEqual(['B'])
    expect(file('downloaded_episodes.json')).toEqual([episode('B')])
    expect(file('frags.json')).toEqual([frag('B', 'b')])
    expect(deleted()).toEqual([[`/data/frags/${hex('a')}.m3u8`, `/data/frags/${hex('c')}.ts`]])
  })

  test('deleting a partial group drops its records but deletes only our own stored files', async () => {
    put('frags.json', [
      frag('P', 'a'),
      { server: 'x', local: '/home/user/.bashrc', epTitle: 'P' },
      { server: 'y', local: `/data/frags/../${hex('b')}.ts`, epTitle: 'P' },
      { server: 'z', local: `/data/other/${hex('c')}.ts`, epTitle: 'P' },
      frag('Q', 'd'),
    ])
    await show(<DownloadsTab />)
    expect(blocks()[2]).toEqual(['P', 'Q'])
    click(element(2, 0))
    expect(store.getState().common.common.currentPageLoading).toEqual({ page: 'index' })
    click(element(2, 0).querySelector('.dw-episode-button'))
    await act(settle)
    expect(blocks()[2]).toEqual(['Q'])
    expect(file('frags.json')).toEqual([frag('Q', 'd')])
    expect(deleted()).toEqual([[`/data/frags/${hex('a')}.ts`]])
  })

  test('a change of the task list reads both files again', async () => {
    store.dispatch(addDownloadTask(task('A')))
    put('frags.json', [frag('A', 'a')])
    await show(<DownloadsTab />)
    expect(blocks()[2]).toEqual([])
    // As the manager records a finished episode: the copy changes, the tab asks it again.
    await addDownloadedEpisode(episode('A'))
    act(() => {
      store.dispatch(updateTaskStat({ title: 'A', done: 1, all: 1 }))
    })
    act(() => {
      store.dispatch(removeTask({ title: 'A' }))
    })
    await act(settle)
    expect(blocks()).toEqual([[], ['A'], []])
  })
})

describe('EpisodeDownloadButton', () => {
  const ep = (number: number): Episode => ({ ID: number, anime_id: 7, number, translations: [] })
  function Row({ number }: { number: number }) {
    const [open, setOpen] = useState(false)
    return (
      <div className="row" data-open={String(open)} onClick={() => setOpen(() => false)}>
        <EpisodeDownloadButton episode={ep(number)} setDwDiagOpen={setOpen} />
      </div>
    )
  }
  const button = () => view!.container.querySelector('.ilap-episode-button')!

  test.each([
    ['no task, not downloaded', [], [], 'download', ''],
    ['downloaded in another translation', [], [{ ...episode('x'), translation: 'Other', quality: 1080 }], 'download_done', 'material-symbols-rounded downloaded'],
    ['a task of this episode', [task('Foo 1 эп. в T (720p)', { fragsDone: 1, fragsAll: 8 })], [episode('x')], '13%', 'download_button_text'],
    ['a task whose title only ends like this one', [task('Super Foo 1 эп. в T (720p)', { fragsDone: 4, fragsAll: 8 })], [], 'download', ''],
    ['a new task', [task('Foo 1 эп. в X (1080p)')], [], '0%', 'download_button_text'],
    ['another anime downloaded', [], [episode('x', 8)], 'download', ''],
  ])('%s', async (_name, tasks, downloaded, text, className) => {
    store.dispatch(setCurrentAnime({ id: 7, titles: { russian: 'Foo' } }))
    for (const t of tasks) store.dispatch(addDownloadTask(t))
    put('downloaded_episodes.json', downloaded)
    await show(<Row number={1} />)
    expect(button().textContent).toBe(text)
    if (className) expect(button().firstElementChild!.className).toBe(className)
  })

  test('a click toggles the dialog and does not reach the row', async () => {
    store.dispatch(setCurrentAnime({ id: 7, titles: { russian: 'Foo' } }))
    await show(<Row number={1} />)
    const row = view!.container.querySelector('.row')!
    click(button())
    expect(row.getAttribute('data-open')).toBe('true')
    click(button())
    expect(row.getAttribute('data-open')).toBe('false')
  })

  test('the downloaded mark is read again when the task list changes', async () => {
    store.dispatch(setCurrentAnime({ id: 7, titles: { russian: 'Foo' } }))
    store.dispatch(addDownloadTask(task('Foo 1 эп. в T (720p)', { fragsDone: 1, fragsAll: 2 })))
    await show(<Row number={1} />)
    expect(button().textContent).toBe('50%')
    await addDownloadedEpisode(episode('Foo 1 эп. в T (720p)'))
    act(() => {
      store.dispatch(removeTask({ title: 'Foo 1 эп. в T (720p)' }))
    })
    await act(settle)
    expect(button().textContent).toBe('download_done')
  })
})
