// The three cache files of episode downloads. Changes of one file apply in
// the order they are made and every read sees those made before it, so tasks
// that run at once never drop each other's records.
import { deleteFiles, getAppDataDir } from '../../persistence/commands'
import { changeJsonFile, loadJsonList, saveJsonFile, updateJsonFile } from '../../persistence/jsonFiles'
import { joinPath } from '../../persistence/services'
import { isDownloadedEpisode, isDownloadTask, isFragRecord, isRecord } from '../../shared/records'
import type { DownloadedEpisode, DownloadTask, FragRecord } from '../../shared/types'

export const DOWNLOAD_TASKS_FILE = 'download_tasks.json'
export const DOWNLOADED_EPISODES_FILE = 'downloaded_episodes.json'
export const FRAGS_FILE = 'frags.json'
/** The data folder's folder that holds playlists and segments. */
export const FRAGS_FOLDER = 'frags'

const field = (value: unknown, key: string): unknown => (isRecord(value) ? value[key] : undefined)

export async function loadDownloadTasks(): Promise<DownloadTask[]> {
  return loadJsonList(DOWNLOAD_TASKS_FILE, isDownloadTask)
}

export function saveDownloadTasks(tasks: DownloadTask[]): Promise<void> {
  return saveJsonFile(DOWNLOAD_TASKS_FILE, tasks)
}

/** Finished downloads in the order they finished; the players' lists read it for their tags. */
export async function loadDownloadedEpisodes(): Promise<DownloadedEpisode[]> {
  return loadJsonList(DOWNLOADED_EPISODES_FILE, isDownloadedEpisode)
}

/** Whether any translation and quality of that episode was downloaded. */
export function isEpisodeDownloaded(list: readonly DownloadedEpisode[], animeId: number, episode: number): boolean {
  return list.some((entry) => entry.anime_id === animeId && entry.episode === episode)
}

function asList(value: unknown): unknown[] {
  return Array.isArray(value) ? value : []
}

export async function addDownloadedEpisode(entry: DownloadedEpisode): Promise<void> {
  const record: DownloadedEpisode = {
    anime_id: entry.anime_id,
    episode: entry.episode,
    translation: entry.translation,
    quality: entry.quality,
    title: entry.title,
  }
  await updateJsonFile<unknown>(DOWNLOADED_EPISODES_FILE, [], (list) => [...asList(list), record])
}

/** Drops every entry of that title; resolves with what remains. */
export async function removeDownloadedEpisode(entry: Pick<DownloadedEpisode, 'title'>): Promise<DownloadedEpisode[]> {
  const rest = await updateJsonFile<unknown>(DOWNLOADED_EPISODES_FILE, [], (list) =>
    asList(list).filter((item) => field(item, 'title') !== entry.title),
  )
  return asList(rest).filter(isDownloadedEpisode)
}

export async function loadFragRecords(): Promise<FragRecord[]> {
  return loadJsonList(FRAGS_FILE, isFragRecord)
}

/**
 * Keeps one record per `server`: the one stored last. The change is queued
 * and the file written behind, so a segment waits neither for the first read
 * of a long list nor for a write of it; a later read of the file sees it.
 */
export async function saveFragRecord(server: string, local: string, epTitle: string): Promise<FragRecord> {
  const record: FragRecord = { server, local, epTitle }
  void changeJsonFile(FRAGS_FILE, { kind: 'putLast', keys: ['server'], record: { ...record } }, 'applied')
  return record
}

export async function removeFragRecords(records: readonly Pick<FragRecord, 'local'>[]): Promise<void> {
  await changeJsonFile(FRAGS_FILE, { kind: 'removeWhere', key: 'local', values: records.map((record) => record.local) })
}

/** Stored files are named by a digest; nothing else in "frags" is ours. */
const STORED_NAME = /^[0-9a-f]{64}\.(ts|m3u8)$/

/**
 * Drops the records and deletes their files. The paths come from a file on
 * disk, so only a path that is exactly one of our stored names inside the data
 * folder's "frags" is deleted; the records go in every case.
 */
export async function deleteStoredFiles(records: readonly FragRecord[]): Promise<void> {
  await removeFragRecords(records)
  const dataDir = await getAppDataDir()
  if (dataDir === '' || records.length === 0) return
  const paths: string[] = []
  for (const { local } of records) {
    const name = local.split(/[\\/]/).pop() ?? ''
    if (!STORED_NAME.test(name)) continue
    if (local === (await joinPath(dataDir, FRAGS_FOLDER, name))) paths.push(local)
  }
  if (paths.length > 0) await deleteFiles(paths)
}

/** The address's path without its leading slash and its query: the key of a stored file. */
export function fragServer(address: string): string {
  const query = address.indexOf('?')
  const beforeQuery = query < 0 ? address : address.slice(0, query)
  return beforeQuery.split('/').slice(3).join('/')
}

/** Lower-case hexadecimal SHA-256 of the text's UTF-8 bytes. */
export async function sha256Hex(text: string): Promise<string> {
  const digest = await crypto.subtle.digest('SHA-256', new TextEncoder().encode(text))
  return Array.from(new Uint8Array(digest), (byte) => byte.toString(16).padStart(2, '0')).join('')
}
