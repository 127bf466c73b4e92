import { describe, expect, test } from 'vitest'
import { makeStore, type RootState } from '../../app/store'
import type { DownloadTask } from '../../shared/types'
import * as common from './commonSlice'
import * as videos from '../videos/videosSlice'

const task = (title: string, extra: Partial<DownloadTask> = {}): DownloadTask => ({
  title,
  src: `https://stream.test/${title}.m3u8`,
  anime_id: 1,
  episode: 1,
  translation: 'T',
  quality: 720,
  fragsDone: 0,
  fragsAll: 999,
  ...extra,
})

type Case = {
  name: string
  before?: (state: RootState) => void
  action: { type: string; payload?: unknown }
  expect: (state: RootState) => void
}

const cases: Case[] = [
  {
    name: 'setPage shows loading and keeps the request',
    action: common.setPage({ page: 'anime', hisId: 5 }),
    expect: (s) => {
      expect(s.common.common.currentPage).toBe('loading')
      expect(s.common.common.currentPageLoading).toEqual({ page: 'anime', hisId: 5 })
    },
  },
  {
    name: 'setPage2 with hisId moves in history without recording',
    before: (s) => {
      s.common.common.pagesHistory = [{ id: 1, page: 'my', props: {} }]
    },
    action: common.setPage2({ page: 'my', hisId: 1 }),
    expect: (s) => {
      expect(s.common.common.currentPage).toBe('my')
      expect(s.common.common.currentHistoryId).toBe(1)
      expect(s.common.common.pagesHistory).toHaveLength(1)
    },
  },
  {
    name: 'setPageProps accepts undefined',
    action: common.setPageProps(undefined),
    expect: (s) => expect(s.common.common.pageProps).toBeUndefined(),
  },
  {
    name: 'addHomeBlock replaces a block of the same title and moves it to the end',
    before: (s) => {
      s.common.common.homePageLists = [
        { title: 'a', animes: [] },
        { title: 'b', animes: [] },
      ]
    },
    action: common.addHomeBlock({ title: 'a', animes: [{ id: 3, titles: {} }] }),
    expect: (s) =>
      expect(s.common.common.homePageLists).toEqual([
        { title: 'b', animes: [] },
        { title: 'a', animes: [{ id: 3, titles: {} }] },
      ]),
  },
  {
    name: 'addHomeBlock appends a new title',
    before: (s) => {
      s.common.common.homePageLists = [{ title: 'a', animes: [] }]
    },
    action: common.addHomeBlock({ title: 'c', animes: [] }),
    expect: (s) => expect(s.common.common.homePageLists.map((b) => b.title)).toEqual(['a', 'c']),
  },
  {
    name: 'setUserInfo null signs out',
    before: (s) => {
      s.common.common.userInfo = { id: 'a-b', username: 'u', level: 1, exp: 0 }
    },
    action: common.setUserInfo(null),
    expect: (s) => expect(s.common.common.userInfo).toBeNull(),
  },
  {
    name: 'addDownloadTask appends a new title',
    before: (s) => {
      s.videos.videos.downloadTasks = [task('a')]
    },
    action: videos.addDownloadTask(task('b')),
    expect: (s) => expect(s.videos.videos.downloadTasks.map((t) => t.title)).toEqual(['a', 'b']),
  },
  {
    name: 'addDownloadTask with a listed title changes nothing',
    before: (s) => {
      s.videos.videos.downloadTasks = [task('a', { quality: 1080 })]
    },
    action: videos.addDownloadTask(task('a', { quality: 360 })),
    expect: (s) => expect(s.videos.videos.downloadTasks).toEqual([task('a', { quality: 1080 })]),
  },
  {
    name: 'removeTask drops every task of that title',
    before: (s) => {
      s.videos.videos.downloadTasks = [task('a'), task('b'), task('a')]
    },
    action: videos.removeTask({ title: 'a' }),
    expect: (s) => expect(s.videos.videos.downloadTasks.map((t) => t.title)).toEqual(['b']),
  },
  {
    name: 'cancelTask lets a title appear twice',
    before: (s) => {
      s.videos.videos.tasksToCancel = [{ title: 'a', src: '' }]
    },
    action: videos.cancelTask({ title: 'a', src: '' }),
    expect: (s) => expect(s.videos.videos.tasksToCancel).toEqual([{ title: 'a', src: '' }, { title: 'a', src: '' }]),
  },
  {
    name: 'updateTaskStat marks the first match done when done equals all',
    before: (s) => {
      s.videos.videos.downloadTasks = [task('a'), task('a')]
    },
    action: videos.updateTaskStat({ title: 'a', done: 4, all: 4 }),
    expect: (s) => {
      expect(s.videos.videos.downloadTasks[0]).toMatchObject({ fragsDone: 4, fragsAll: 4, done: true })
      expect(s.videos.videos.downloadTasks[1].done).toBeUndefined()
    },
  },
  {
    name: 'updateTaskStat with 0 of 0 is not done',
    before: (s) => {
      s.videos.videos.downloadTasks = [task('a')]
    },
    action: videos.updateTaskStat({ title: 'a', done: 0, all: 0 }),
    expect: (s) => {
      expect(s.videos.videos.downloadTasks[0]).toMatchObject({ fragsDone: 0, fragsAll: 0 })
      expect(s.videos.videos.downloadTasks[0].done).toBeUndefined()
    },
  },
  {
    name: 'updateTaskStat for an unknown title changes nothing',
    before: (s) => {
      s.videos.videos.downloadTasks = [task('a')]
    },
    action: videos.updateTaskStat({ title: 'zz', done: 1, all: 2 }),
    expect: (s) => expect(s.videos.videos.downloadTasks).toEqual([task('a')]),
  },
]

describe('reducers', () => {
  test.each(cases)('$name', ({ before, action, expect: check }) => {
    const seed = makeStore().getState()
    const draft = structuredClone(seed)
    before?.(draft)
    const store = makeStore(draft)
    store.dispatch(action)
    check(store.getState())
  })

  test('action types are the slice name and the reducer name', () => {
    expect(common.setPage({ page: 'x' }).type).toBe('common/setPage')
    expect(videos.addDownloadTask(task('a')).type).toBe('videos/addDownloadTask')
  })

  test('fields sit one level below a key of the slice name', () => {
    const state = makeStore().getState()
    expect(state.common.common.currentPage).toBe('index')
    expect(state.common.common.currentPageLoading).toEqual({ page: 'index' })
    expect(state.common.common.pageProps).toEqual({})
    expect(state.common.common.currentHistoryId).toBeUndefined()
    expect(state.videos.videos).toEqual({ downloadTasks: [], tasksToCancel: [], downloadStalls: {} })
  })
})
