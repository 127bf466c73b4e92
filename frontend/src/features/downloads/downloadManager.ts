// The background download of episodes: one playlist, then its segments one
// after another, paced so that watching and browsing keep their bandwidth.
import commandTexts from '../../../../src/lib/commands/texts.json'
import { DOWNLOAD_RETRY_MS } from '../../persistence/commands'
import type { CancelRequest, DownloadedEpisode, DownloadTask, FragRecord } from '../../shared/types'
import { downloadTaskPrefix } from '../../shared/helpers'
import { FRAGS_FOLDER, fragServer } from './downloadFiles'

export const PACE_MS = 3_000
export const BUDGET_WAIT_MS = 10_000
export const BUDGET_RESET_MS = 60_000
const PLAYER_BUDGET_MIB = 50
const BUDGET_MIB = 120
/** A file that could not be stored is tried again this soon: space may come back at any time. */
export const STORAGE_RETRY_MS = 5_000
export const DISK_FULL_TEXT = 'Остановлено: нет места на диске'
export const CANNOT_STORE_TEXT = 'Остановлено: не удаётся сохранить файлы'
// The download command's own texts for a body it got but could not store.
const STORAGE_FAILURES = [commandTexts.create_failed, commandTexts.write_failed, commandTexts.no_cache_folder]
const DISK_FULL = '(os error 28)'

/** Why a failed download stands still, or undefined when the transfer itself failed. */
export function storageStop(error: unknown): string | undefined {
  if (typeof error !== 'string' || !STORAGE_FAILURES.some((prefix) => error.startsWith(prefix))) return undefined
  return error.includes(DISK_FULL) ? DISK_FULL_TEXT : CANNOT_STORE_TEXT
}

/** Whether the next segment waits first: a smaller budget while the player is shown. */
export function budgetExceeded(budgetMiB: number, currentPage: string): boolean {
  return (currentPage === 'player' && budgetMiB > PLAYER_BUDGET_MIB) || budgetMiB > BUDGET_MIB
}

/**
 * Segment addresses: the lines that begin with "https", without their line
 * end and surrounding blanks (stream hosts send CRLF playlists too).
 */
export function playlistSegments(text: string): string[] {
  return text
    .split('\n')
    .map((line) => line.trim())
    .filter((line) => line.startsWith('https'))
}

/** Whole percent of stored segments, halves up; 0 while either count is 0 or missing. */
export function taskPercent(task: Partial<Pick<DownloadTask, 'fragsDone' | 'fragsAll'>> | undefined): number {
  const done = task?.fragsDone
  const all = task?.fragsAll
  if (!done || !all) return 0
  return Math.round((done / all) * 100)
}

/**
 * The first task of that anime's episode. Titles are matched by their start:
 * another anime whose title merely ends with this one's is not this episode.
 */
export function findEpisodeTask(
  tasks: readonly DownloadTask[],
  anime: Parameters<typeof downloadTaskPrefix>[0],
  episode: Parameters<typeof downloadTaskPrefix>[1],
): DownloadTask | undefined {
  const prefix = downloadTaskPrefix(anime, episode)
  return tasks.find((task) => task.title.startsWith(prefix))
}

/** The cancel list after a new download starts: only the new task's own stop is forgotten. */
export function cancelsAfterStart(list: readonly CancelRequest[], title: string): CancelRequest[] {
  return list.filter((request) => request.title !== title)
}

export interface ManagerEnvironment {
  /** The playlist's text; rejects when it cannot be fetched. */
  fetchPlaylist(src: string): Promise<string>
  getAppDataDir(): Promise<string>
  downloadFile(url: string, relativePath: string, filename: string, failed: (error: unknown) => void): Promise<number>
  downloadFileWithRetry(
    url: string,
    relativePath: string,
    filename: string,
    wait: (ms: number) => Promise<void>,
    stopped: () => boolean,
    retryDelay: (error: unknown) => number,
  ): Promise<number>
  sha256Hex(text: string): Promise<string>
  joinPath(...parts: string[]): Promise<string>
  saveFragRecord(server: string, local: string, epTitle: string): Promise<FragRecord>
  addDownloadedEpisode(entry: DownloadedEpisode): Promise<void>
  loadDownloadTasks(): Promise<DownloadTask[]>
  saveDownloadTasks(list: DownloadTask[]): Promise<void>
  /** The store's task list as it is now. */
  tasks(): DownloadTask[]
  addDownloadTask(task: DownloadTask): void
  updateTaskStat(stat: { title: string; done: number; all: number }): void
  removeTask(task: { title: string }): void
  /** Why the task stands still; undefined when it goes on. */
  setStall(title: string, reason: string | undefined): void
  sleep(ms: number): Promise<void>
  log(text: string, error?: unknown): void
}

export function sleep(ms: number): Promise<void> {
  return new Promise((done) => setTimeout(done, ms))
}

export type DownloadManager = ReturnType<typeof createDownloadManager>

export function createDownloadManager(env: ManagerEnvironment) {
  // Mebibytes shared by every task; only the reset timer lowers it.
  let budget = 0
  let currentPage = ''
  let cancelled = new Set<string>()
  const started = new Set<string>()
  const wakers = new Set<() => void>()

  const isCancelled = (title: string) => cancelled.has(title)

  // What the task waits on, given up once the task is asked to stop: the stop
  // shows at once, and a segment still on its way lands unrecorded.
  async function unlessStopped<T>(work: Promise<T>, title: string, stoppedValue: T): Promise<T> {
    let wake = () => {}
    const stop = new Promise<T>((done) => {
      wake = () => {
        if (isCancelled(title)) done(stoppedValue)
      }
    })
    wakers.add(wake)
    wake()
    try {
      return await Promise.race([work, stop])
    } finally {
      wakers.delete(wake)
    }
  }

  const waitUnlessStopped = (ms: number, title: string) => unlessStopped(env.sleep(ms), title, undefined)

  async function localPath(dataDir: string, name: string): Promise<string> {
    const parts = [dataDir, FRAGS_FOLDER, name].filter((part) => part !== '')
    try {
      return await env.joinPath(...parts)
    } catch (error) {
      env.log('Не удалось составить путь:', error)
      return parts.join('/')
    }
  }

  // The list is written before the task leaves the store, so a read of the
  // file that an emptied list triggers never brings the task back.
  async function drop(task: DownloadTask): Promise<void> {
    await env.saveDownloadTasks(env.tasks().filter((t) => t.title !== task.title))
    env.removeTask(task)
  }

  async function run(task: DownloadTask): Promise<void> {
    let text: string
    try {
      text = await env.fetchPlaylist(task.src)
    } catch (error) {
      env.log('Не удалось получить плейлист:', error)
      return drop(task)
    }
    if (!text) return drop(task)
    const segments = playlistSegments(text)

    // Said once per change, and gone with the task.
    let stall: string | undefined
    const stallFor = (reason: string | undefined) => {
      if (reason !== stall) env.setStall(task.title, reason)
      stall = reason
    }

    const dataDir = await env.getAppDataDir()
    const playlistName = (await env.sha256Hex(task.src)) + '.m3u8'
    // A playlist that cannot be had drops the task; one that cannot be stored waits for space.
    let playlistSize = -1
    for (;;) {
      const failure: { stop?: string } = {}
      playlistSize = await env.downloadFile(task.src, FRAGS_FOLDER, playlistName, (error) => (failure.stop = storageStop(error)))
      if (playlistSize >= 0 || failure.stop === undefined) break
      stallFor(failure.stop)
      await waitUnlessStopped(STORAGE_RETRY_MS, task.title)
      if (isCancelled(task.title)) return drop(task)
    }
    stallFor(undefined)
    if (playlistSize <= 0) return drop(task)
    await env.saveFragRecord(fragServer(task.src), await localPath(dataDir, playlistName), task.title)

    if (segments.length === 0) {
      // Nothing to store: the task ends as done and is not recorded as downloaded.
      await env.saveDownloadTasks(env.tasks().map((t) => (t.title === task.title ? { ...t, done: true } : t)))
      env.removeTask(task)
      return
    }

    const segmentDir = await env.getAppDataDir()
    let total = 0
    const stored: FragRecord[] = []
    const retryDelay = (error: unknown) => {
      stallFor(storageStop(error))
      return stall ? STORAGE_RETRY_MS : DOWNLOAD_RETRY_MS
    }
    for (const segment of segments) {
      if (isCancelled(task.title)) return drop(task)
      if (budgetExceeded(budget, currentPage)) await waitUnlessStopped(BUDGET_WAIT_MS, task.title)
      if (isCancelled(task.title)) return drop(task)
      const name = (await env.sha256Hex(segment)) + '.ts'
      const download = env.downloadFileWithRetry(
        segment,
        FRAGS_FOLDER,
        name,
        (ms) => waitUnlessStopped(ms, task.title),
        () => isCancelled(task.title),
        retryDelay,
      )
      const size = await unlessStopped(download, task.title, -1)
      if (size < 0) return drop(task)
      stallFor(undefined)
      total += size
      budget += total
      stored.push(await env.saveFragRecord(fragServer(segment), await localPath(segmentDir, name), task.title))
      env.updateTaskStat({ title: task.title, done: stored.length, all: segments.length })
      await waitUnlessStopped(PACE_MS, task.title)
    }
    const { anime_id, episode, translation, quality, title } = task
    await env.addDownloadedEpisode({ anime_id, episode, translation, quality, title })
    env.removeTask(task)
  }

  async function start(task: DownloadTask): Promise<void> {
    try {
      await run(task)
    } catch (error) {
      env.log('Загрузка прервана:', error)
      await drop(task).catch(() => undefined)
    }
  }

  return {
    get budget() {
      return budget
    },
    resetBudget() {
      budget = 0
    },
    setCurrentPage(page: string) {
      currentPage = page
    },
    setTasksToCancel(list: readonly CancelRequest[]) {
      cancelled = new Set(list.map((request) => request.title))
      for (const wake of [...wakers]) wake()
    },
    /**
     * Called once at mount and at every change of the store's list. Resolves
     * with the runs it started (the tests wait for them; the app does not).
     */
    async tasksChanged(list: readonly DownloadTask[]): Promise<Promise<void>[]> {
      if (list.length === 0) {
        for (const task of await env.loadDownloadTasks()) if (task.done !== true) env.addDownloadTask(task)
        return []
      }
      void env.saveDownloadTasks([...list])
      const runs: Promise<void>[] = []
      for (const task of list) {
        if (started.has(task.title)) continue
        started.add(task.title)
        runs.push(start(task))
      }
      return runs
    },
  }
}
