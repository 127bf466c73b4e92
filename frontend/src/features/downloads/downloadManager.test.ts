import { createHash } from 'node:crypto'
import { afterEach, describe, expect, test, vi } from 'vitest'
import { makeStore, type AppStore } from '../../app/store'
import type { DownloadTask } from '../../shared/types'
import { settle, type FakeShell } from '../../testing/fakeShell'
import { useFakeShell } from '../../testing/hooks'
import { addDownloadTask, cancelTask, setTasksToCancel } from '../videos/videosSlice'
import { liveEnvironment } from './DownloadManager'
import { sha256Hex } from './downloadFiles'
import {
  budgetExceeded,
  CANNOT_STORE_TEXT,
  cancelsAfterStart,
  createDownloadManager,
  DISK_FULL_TEXT,
  findEpisodeTask,
  playlistSegments,
  storageStop,
  taskPercent,
  type ManagerEnvironment,
} from './downloadManager'

let shell: FakeShell
useFakeShell({}, (fresh) => (shell = fresh))
afterEach(() => {
  vi.useRealTimers()
})

const MiB = 1
const task = (title: string, extra: Partial<DownloadTask> = {}): DownloadTask => ({
  title,
  src: `https://streams.test/${encodeURIComponent(title)}/index.m3u8?sig=1`,
  anime_id: 7,
  episode: 1,
  translation: 'T',
  quality: 720,
  fragsDone: 0,
  fragsAll: 999,
  ...extra,
})
const segmentAddress = (title: string, i: number) => `https://streams.test/${encodeURIComponent(title)}/seg${i}.ts`
const playlist = (title: string, count: number) =>
  ['#EXTM3U', ...Array.from({ length: count }, (_, i) => `#EXTINF:4,\n${segmentAddress(title, i)}`), '#EXT-X-ENDLIST'].join('\n')
const file = (name: string) => JSON.parse(shell.cache.get(name) ?? 'null')

interface Harness {
  store: AppStore
  env: ManagerEnvironment
  manager: ReturnType<typeof createDownloadManager>
  /** What happened, in order: "get <url>", "wait <ms>". */
  events: string[]
  /** Per address: sizes answered in turn (-1 fails, a text fails with that text); the last one repeats. */
  sizes: Map<string, (number | string)[]>
  run(...tasks: DownloadTask[]): Promise<void>
}

// The live environment over the fake shell: real file functions, real store,
// real retry wrapper; only the playlist request and (unless told) the waits are fake.
function harness(options: { playlists?: Record<string, string | Error>; realSleep?: boolean; segmentMiB?: number } = {}): Harness {
  const store = makeStore()
  const events: string[] = []
  const sizes = new Map<string, (number | string)[]>()
  shell.answers.get_appdata_dir = () => '/data'
  shell.answers['plugin:path|join'] = ({ paths }) => paths.join('/')
  shell.answers.download_file_from_url = ({ url }) => {
    events.push(`get ${url}`)
    const queue = sizes.get(url)
    const size = queue ? (queue.length > 1 ? queue.shift()! : queue[0]) : (options.segmentMiB ?? 0.5)
    if (typeof size === 'string') throw size
    if (size < 0) throw 'Ошибка HTTP: 503'
    return size
  }
  const live = liveEnvironment(store)
  const env: ManagerEnvironment = {
    ...live,
    // Web Crypto answers from outside the script's own turns, which fake timers never reach.
    ...(options.realSleep ? { sha256Hex: async (text: string) => createHash('sha256').update(text).digest('hex') } : {}),
    fetchPlaylist: async (src) => {
      const answer = options.playlists?.[src]
      if (answer instanceof Error) throw answer
      return answer ?? ''
    },
    sleep: options.realSleep
      ? (ms) => {
          events.push(`wait ${ms}`)
          return live.sleep(ms)
        }
      : async (ms) => {
          events.push(`wait ${ms}`)
        },
  }
  const manager = createDownloadManager(env)
  return {
    store,
    env,
    manager,
    events,
    sizes,
    async run(...tasks) {
      for (const t of tasks) store.dispatch(addDownloadTask(t))
      await Promise.all(await manager.tasksChanged(store.getState().videos.videos.downloadTasks))
    },
  }
}

describe('rules', () => {
  test.each([
    [50, 'player', false],
    [50.5, 'player', true],
    [56, 'player', true],
    [56, 'index', false],
    [120, 'anime', false],
    [121, 'my', true],
    [132, 'player', true],
  ])('budget %d on page %s is exceeded: %s', (budget, page, exceeded) => {
    expect(budgetExceeded(budget, page)).toBe(exceeded)
  })

  test.each([
    [{ fragsDone: 0, fragsAll: 999 }, 0],
    [{ fragsDone: 1, fragsAll: 999 }, 0],
    [{ fragsDone: 5, fragsAll: 999 }, 1],
    [{ fragsDone: 1, fragsAll: 8 }, 13],
    [{ fragsDone: 1, fragsAll: 200 }, 1],
    [{ fragsDone: 1, fragsAll: 3 }, 33],
    [{ fragsDone: 2, fragsAll: 3 }, 67],
    [{ fragsDone: 6, fragsAll: 6 }, 100],
    [{ fragsDone: 3, fragsAll: 0 }, 0],
    [{ fragsAll: 6 }, 0],
    [undefined, 0],
  ])('percentage of %j is %d', (counts, percent) => {
    expect(taskPercent(counts)).toBe(percent)
  })

  test.each([
    ['Ошибка при записи файла: No space left on device (os error 28)', DISK_FULL_TEXT],
    ['Не удалось создать файл: No space left on device (os error 28)', DISK_FULL_TEXT],
    ['Не удалось создать папку cache: No space left on device (os error 28)', DISK_FULL_TEXT],
    ['Не удалось создать файл: Permission denied (os error 13)', CANNOT_STORE_TEXT],
    ['Ошибка запроса: Could not resolve host (os error 28)', undefined],
    ['Ошибка HTTP: HTTP status 503 for URL https://x/1.ts', undefined],
    ['Ошибка чтения тела: Connection reset', undefined],
    [new Error('Ошибка при записи файла: (os error 28)'), undefined],
  ])('a failed download "%s" stands still as: %s', (error, stop) => {
    expect(storageStop(error)).toBe(stop)
  })

  test('segment lines begin with "https" and lose their line end and surrounding blanks', () => {
    const text = '#EXTM3U\r\nhttps://a/1.ts\r\nhttp://a/2.ts\r\n  https://a/3.ts\t\nhttps://a/4.ts?x=1\n#EXT-X-ENDLIST\r\n \r\n'
    expect(playlistSegments(text)).toEqual(['https://a/1.ts', 'https://a/3.ts', 'https://a/4.ts?x=1'])
    expect(playlistSegments('')).toEqual([])
  })

  test.each([
    ['Foo', 1, 'Foo 1 эп. в T (720p)', true],
    ['Foo', 1, 'Super Foo 1 эп. в T (720p)', false],
    ['Foo', 1, 'Foo 11 эп. в T (720p)', false],
    ['Foo', 11, 'Foo 11 эп. в X (1080p)', true],
    // the first 16 characters decide: two such anime are one task
    ['Очень длинное название', 2, 'Очень длинное на 2 эп. в T (720p)', true],
  ])('the button of %s episode %d finds %s: %s', (russian, number, title, found) => {
    const tasks = [task('Bar 1 эп. в T (720p)'), task(title)]
    expect(findEpisodeTask(tasks, { titles: { russian } }, { number })?.title === title).toBe(found)
  })

  test('a new download forgets only its own stop request', () => {
    const list = [task('A'), { title: 'B', src: '' }, task('A'), task('C')]
    expect(cancelsAfterStart(list, 'A').map((r) => r.title)).toEqual(['B', 'C'])
  })
})

describe('one task', () => {
  test('playlist, then each segment paced, with one record each and the episode recorded', async () => {
    const t = task('Foo 1 эп. в T (720p)')
    const h = harness({ playlists: { [t.src]: playlist(t.title, 3) } })
    const stats: string[] = []
    h.store.subscribe(() => {
      const listed = h.store.getState().videos.videos.downloadTasks[0]
      if (listed) stats.push(`${listed.fragsDone}/${listed.fragsAll}`)
    })
    await h.run(t)

    const segments = [0, 1, 2].map((i) => segmentAddress(t.title, i))
    expect(h.events).toEqual([`get ${t.src}`, ...segments.flatMap((s) => [`get ${s}`, 'wait 3000'])])
    const names = shell.calls.filter((c) => c.command === 'download_file_from_url').map((c) => c.args)
    expect(names[0]).toEqual({ url: t.src, relativePath: 'frags', filename: (await sha256Hex(t.src)) + '.m3u8' })
    expect(names[1]).toEqual({ url: segments[0], relativePath: 'frags', filename: (await sha256Hex(segments[0])) + '.ts' })
    expect(file('frags.json')).toEqual([
      { server: 'Foo%201%20%D1%8D%D0%BF.%20%D0%B2%20T%20(720p)/index.m3u8', local: `/data/frags/${await sha256Hex(t.src)}.m3u8`, epTitle: t.title },
      ...(await Promise.all(
        segments.map(async (s, i) => ({ server: `${encodeURIComponent(t.title)}/seg${i}.ts`, local: `/data/frags/${await sha256Hex(s)}.ts`, epTitle: t.title })),
      )),
    ])
    expect(stats.filter((x, i) => x !== stats[i - 1])).toEqual(['0/999', '1/3', '2/3', '3/3'])
    expect(file('downloaded_episodes.json')).toEqual([{ anime_id: 7, episode: 1, translation: 'T', quality: 720, title: t.title }])
    expect(h.store.getState().videos.videos.downloadTasks).toEqual([])
  })

  test.each<[string, string | Error, number | undefined, unknown[][]]>([
    ['the playlist request fails', new Error('HTTP 404'), undefined, [['Не удалось получить плейлист:', 'HTTP 404']]],
    ['the playlist is empty', '', undefined, []],
    ['the playlist file fails', 'x', -1, [['download_file error', 'Ошибка HTTP: 503']]],
    ['the playlist file is empty', 'x', 0, []],
  ])('%s: the task is dropped without a record of a download', async (_name, text, playlistSize, logged) => {
    const errors = vi.spyOn(console, 'error').mockImplementation(() => {})
    const t = task('Foo 1 эп. в T (720p)')
    const h = harness({ playlists: { [t.src]: text as string | Error } })
    if (playlistSize !== undefined) h.sizes.set(t.src, [playlistSize])
    await h.run(t)
    expect(h.events.filter((e) => e.includes('.ts'))).toEqual([])
    expect(h.store.getState().videos.videos.downloadTasks).toEqual([])
    expect(file('download_tasks.json')).toEqual([])
    expect(shell.cache.has('downloaded_episodes.json')).toBe(false)
    expect(errors.mock.calls).toEqual(logged)
  })

  test('a playlist without segment lines ends as done, is not recorded as downloaded and is not restored', async () => {
    const t = task('Foo 1 эп. в T (720p)')
    const h = harness({ playlists: { [t.src]: '#EXTM3U\nhttp://plain/1.ts\n#EXT-X-ENDLIST' } })
    await h.run(t)
    expect(h.store.getState().videos.videos.downloadTasks).toEqual([])
    expect(shell.cache.has('downloaded_episodes.json')).toBe(false)
    expect(file('download_tasks.json')).toEqual([{ ...t, done: true }])
    await Promise.all(await h.manager.tasksChanged([]))
    expect(h.store.getState().videos.videos.downloadTasks).toEqual([])
  })

  test('a failing segment is asked for again every 61 s until it is stored', async () => {
    const t = task('Foo 1 эп. в T (720p)')
    const errors = vi.spyOn(console, 'error').mockImplementation(() => {})
    const h = harness({ playlists: { [t.src]: playlist(t.title, 2) } })
    h.sizes.set(segmentAddress(t.title, 1), [-1, -1, 0.5])
    await h.run(t)
    const second = `get ${segmentAddress(t.title, 1)}`
    expect(h.events.slice(3)).toEqual([second, 'wait 61000', second, 'wait 61000', second, 'wait 3000'])
    expect(file('downloaded_episodes.json')).toHaveLength(1)
    expect(errors.mock.calls).toEqual(Array(2).fill(['download_file error', 'Ошибка HTTP: 503']))
  })
})

describe('budget', () => {
  test.each([
    ['player', 8],
    ['index', 12],
    ['my', 12],
  ])('with 2 MiB segments on page %s the first 10 s wait comes before segment %d', async (page, first) => {
    const t = task('Foo 1 эп. в T (720p)')
    const h = harness({ playlists: { [t.src]: playlist(t.title, 14) }, segmentMiB: 2 * MiB })
    h.sizes.set(t.src, [0.01])
    h.manager.setCurrentPage(page)
    await h.run(t)
    const order = h.events.filter((e) => e !== 'wait 3000').slice(1)
    const firstWait = order.indexOf('wait 10000')
    expect(order[firstWait + 1]).toBe(`get ${segmentAddress(t.title, first - 1)}`)
    // from then on every segment waits once, until a reset
    expect(order.slice(firstWait)).toEqual(
      Array.from({ length: 14 - first + 1 }, (_, i) => ['wait 10000', `get ${segmentAddress(t.title, first - 1 + i)}`]).flat(),
    )
    expect(h.manager.budget).toBe(Array.from({ length: 14 }, (_, i) => 2 * (i + 1)).reduce((a, b) => a + b, 0))
  })

  test('tasks share one budget, and a reset lets the next segment go at once', async () => {
    const a = task('A 1 эп. в T (720p)')
    const b = task('B 1 эп. в T (720p)')
    const playlists = { [a.src]: playlist(a.title, 4), [b.src]: playlist(b.title, 4) }
    const alone = harness({ playlists, segmentMiB: 5 })
    alone.manager.setCurrentPage('player')
    await alone.run(a)
    expect(alone.events).not.toContain('wait 10000') // 5, 15, 30, 50
    shell.cache.clear()

    const together = harness({ playlists, segmentMiB: 5 })
    together.manager.setCurrentPage('player')
    await together.run(a, b)
    expect(together.manager.budget).toBe(100)
    expect(together.events).toContain('wait 10000')
    together.manager.resetBudget()
    expect(together.manager.budget).toBe(0)
  })
})

describe('stops and runs', () => {
  test('a stop during the retry wait ends the task without waiting out the 61 s', async () => {
    vi.useFakeTimers()
    const errors = vi.spyOn(console, 'error').mockImplementation(() => {})
    const t = task('Foo 1 эп. в T (720p)')
    const h = harness({ playlists: { [t.src]: playlist(t.title, 3) }, realSleep: true })
    h.sizes.set(segmentAddress(t.title, 1), [-1])
    h.store.dispatch(addDownloadTask(t))
    const runs = await h.manager.tasksChanged(h.store.getState().videos.videos.downloadTasks)
    await vi.advanceTimersByTimeAsync(3_000 + 1_000)
    expect(h.events.at(-1)).toBe('wait 61000')
    h.store.dispatch(cancelTask(t))
    h.manager.setTasksToCancel(h.store.getState().videos.videos.tasksToCancel)
    await vi.advanceTimersByTimeAsync(0)
    await Promise.all(runs)
    expect(h.events.filter((e) => e === `get ${segmentAddress(t.title, 1)}`)).toHaveLength(1)
    expect(h.store.getState().videos.videos.downloadTasks).toEqual([])
    expect(file('download_tasks.json')).toEqual([])
    expect(shell.cache.has('downloaded_episodes.json')).toBe(false)
    // what was stored stays for the tab's partial list
    expect(file('frags.json')).toHaveLength(2)
    expect(errors.mock.calls).toEqual([['download_file error', 'Ошибка HTTP: 503']])
  })

  test('stopping A and then starting B still stops A', async () => {
    vi.useFakeTimers()
    const a = task('A 1 эп. в T (720p)')
    const b = task('B 1 эп. в T (720p)')
    const h = harness({ playlists: { [a.src]: playlist(a.title, 5), [b.src]: playlist(b.title, 1) }, realSleep: true })
    h.store.dispatch(addDownloadTask(a))
    const runsA = await h.manager.tasksChanged(h.store.getState().videos.videos.downloadTasks)
    await vi.advanceTimersByTimeAsync(1_000)
    h.store.dispatch(cancelTask(a))
    // the dialog's start of B
    h.store.dispatch(setTasksToCancel(cancelsAfterStart(h.store.getState().videos.videos.tasksToCancel, b.title)))
    h.manager.setTasksToCancel(h.store.getState().videos.videos.tasksToCancel)
    h.store.dispatch(addDownloadTask(b))
    const runsB = await h.manager.tasksChanged(h.store.getState().videos.videos.downloadTasks)
    await vi.advanceTimersByTimeAsync(10_000)
    await Promise.all([...runsA, ...runsB])
    expect(h.events.filter((e) => e.startsWith(`get https://streams.test/${encodeURIComponent(a.title)}/seg`))).toEqual([
      `get ${segmentAddress(a.title, 0)}`,
    ])
    expect(file('downloaded_episodes.json').map((e: { title: string }) => e.title)).toEqual([b.title])
  })

  test('a stop during a slow segment shows at once; the segment lands unrecorded', async () => {
    const t = task('Foo 1 эп. в T (720p)')
    const h = harness({ playlists: { [t.src]: playlist(t.title, 2) } })
    const download = shell.answers.download_file_from_url
    let land: (() => void) | undefined
    shell.answers.download_file_from_url = (args) => {
      if (args.url !== segmentAddress(t.title, 1)) return download(args)
      return new Promise((done) => (land = () => done(download(args))))
    }
    h.store.dispatch(addDownloadTask(t))
    const runs = await h.manager.tasksChanged(h.store.getState().videos.videos.downloadTasks)
    await vi.waitFor(() => expect(land).toBeDefined())
    h.store.dispatch(cancelTask(t))
    h.manager.setTasksToCancel(h.store.getState().videos.videos.tasksToCancel)
    await Promise.all(runs)
    expect(h.store.getState().videos.videos.downloadTasks).toEqual([])
    expect(file('download_tasks.json')).toEqual([])
    land!()
    await settle()
    expect(shell.cache.has('downloaded_episodes.json')).toBe(false)
    expect(file('frags.json').map((r: { server: string }) => r.server.split('/').pop())).toEqual(['index.m3u8', 'seg0.ts'])
  })

  test('a disk that is full stops the task with the reason, tried again every 5 s, and it goes on once space is back', async () => {
    const full = 'Ошибка при записи файла: No space left on device (os error 28)'
    const errors = vi.spyOn(console, 'error').mockImplementation(() => {})
    const t = task('Foo 1 эп. в T (720p)')
    const h = harness({ playlists: { [t.src]: playlist(t.title, 2) } })
    h.sizes.set(t.src, ['Не удалось создать файл: No space left on device (os error 28)', 0.01])
    h.sizes.set(segmentAddress(t.title, 1), [full, full, 'Ошибка запроса: нет сети', 0.5])
    const stalls: (string | undefined)[] = []
    h.store.subscribe(() => {
      const stall = h.store.getState().videos.videos.downloadStalls[t.title]
      if (stall !== stalls.at(-1)) stalls.push(stall)
    })
    await h.run(t)
    const second = `get ${segmentAddress(t.title, 1)}`
    expect(h.events).toEqual([
      `get ${t.src}`, 'wait 5000', `get ${t.src}`,
      `get ${segmentAddress(t.title, 0)}`, 'wait 3000',
      second, 'wait 5000', second, 'wait 5000', second, 'wait 61000', second, 'wait 3000',
    ])
    expect(stalls).toEqual([DISK_FULL_TEXT, undefined, DISK_FULL_TEXT, undefined])
    expect(file('downloaded_episodes.json')).toHaveLength(1)
    expect(errors.mock.calls.map(([prefix, text]) => `${prefix} ${text}`)).toEqual([
      'download_file error Не удалось создать файл: No space left on device (os error 28)',
      `download_file error ${full}`,
      `download_file error ${full}`,
      'download_file error Ошибка запроса: нет сети',
    ])
  })

  test('a task standing still on a full disk can be stopped, and its reason goes with it', async () => {
    vi.useFakeTimers()
    const errors = vi.spyOn(console, 'error').mockImplementation(() => {})
    const t = task('Foo 1 эп. в T (720p)')
    const h = harness({ playlists: { [t.src]: playlist(t.title, 3) }, realSleep: true })
    h.sizes.set(segmentAddress(t.title, 0), ['Ошибка при записи файла: No space left on device (os error 28)'])
    h.store.dispatch(addDownloadTask(t))
    const runs = await h.manager.tasksChanged(h.store.getState().videos.videos.downloadTasks)
    await vi.advanceTimersByTimeAsync(12_000)
    expect(h.store.getState().videos.videos.downloadStalls).toEqual({ [t.title]: DISK_FULL_TEXT })
    h.store.dispatch(cancelTask(t))
    h.manager.setTasksToCancel(h.store.getState().videos.videos.tasksToCancel)
    await vi.advanceTimersByTimeAsync(0)
    await Promise.all(runs)
    expect(h.store.getState().videos.videos.downloadTasks).toEqual([])
    expect(h.store.getState().videos.videos.downloadStalls).toEqual({})
    // one failed write before the stall, one per 5 s try while it stands
    expect(errors.mock.calls).toEqual(Array(3).fill(['download_file error', 'Ошибка при записи файла: No space left on device (os error 28)']))
  })

  test('each title starts once per run; the list is saved at every change, never empty', async () => {
    const t = task('Foo 1 эп. в T (720p)')
    const h = harness({ playlists: { [t.src]: playlist(t.title, 1) } })
    await h.run(t)
    expect(h.events.filter((e) => e === `get ${t.src}`)).toHaveLength(1)
    h.store.dispatch(addDownloadTask(t))
    const list = h.store.getState().videos.videos.downloadTasks
    expect(await h.manager.tasksChanged(list)).toEqual([])
    expect(await h.manager.tasksChanged(list)).toEqual([])
    expect(h.events.filter((e) => e === `get ${t.src}`)).toHaveLength(1)
    expect(file('download_tasks.json')).toEqual([t])
  })

  test('an empty list brings back the saved tasks without done, in file order, and writes nothing', async () => {
    const h = harness()
    const saved = [task('B'), task('A', { done: true, fragsDone: 2, fragsAll: 2 }), task('C', { fragsDone: 3, fragsAll: 9 })]
    shell.cache.set('download_tasks.json', JSON.stringify(saved))
    await Promise.all(await h.manager.tasksChanged([]))
    expect(h.store.getState().videos.videos.downloadTasks).toEqual([saved[0], saved[2]])
    expect(shell.calls.filter((c) => c.command === 'write_json')).toEqual([])
  })

  test('two tasks naming the same segment keep one file and one record, of the task that stored it last', async () => {
    const shared = 'https://streams.test/shared/seg.ts'
    const a = task('A 1 эп. в T (720p)')
    const b = task('B 1 эп. в T (720p)')
    const h = harness({ playlists: { [a.src]: `${shared}\n${segmentAddress(a.title, 1)}`, [b.src]: shared } })
    // One after the other: run together, which of them stores last is down to hashing order.
    await h.run(a)
    await h.run(b)
    const records = file('frags.json').filter((r: { server: string }) => r.server === 'shared/seg.ts')
    expect(records).toEqual([{ server: 'shared/seg.ts', local: `/data/frags/${await sha256Hex(shared)}.ts`, epTitle: b.title }])
  })
})
