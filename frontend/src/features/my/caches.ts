// The lists of page "my" kept in the cache folder. A list is written only
// when it holds something, so an empty answer never empties a file.
import { loadJsonFile, loadJsonList, saveJsonFile } from '../../persistence/jsonFiles'
import type { Anime, EpisodeSave, Folder } from '../../shared/types'

export const MY_FOLDERS_FILE = 'my_folders.json'
export const RECENTLY_FILE = 'saves_recently.json'
export const HISTORY_FILE = 'saves_history.json'

export interface WatchHistory {
  history: EpisodeSave[]
  animes: Anime[]
}

export const loadMyFolders = () => loadJsonList<Folder>(MY_FOLDERS_FILE)
export const loadRecentlyWatched = () => loadJsonList<Anime>(RECENTLY_FILE)

export async function loadWatchHistory(): Promise<WatchHistory | undefined> {
  let value: unknown
  try {
    value = await loadJsonFile(HISTORY_FILE)
  } catch {
    return undefined
  }
  const record = value as Partial<WatchHistory> | null
  if (!record || typeof record !== 'object' || !Array.isArray(record.history) || !Array.isArray(record.animes)) return undefined
  return { history: record.history, animes: record.animes }
}

export async function saveMyFolders(folders: Folder[]): Promise<void> {
  if (folders.length > 0) await saveJsonFile(MY_FOLDERS_FILE, folders)
}

export async function saveRecentlyWatched(animes: Anime[]): Promise<void> {
  if (animes.length > 0) await saveJsonFile(RECENTLY_FILE, animes)
}

export async function saveWatchHistory(history: EpisodeSave[], animes: Anime[]): Promise<void> {
  if (history.length > 0 && animes.length > 0) await saveJsonFile(HISTORY_FILE, { history, animes })
}
