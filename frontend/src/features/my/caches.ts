// The lists of page "my" kept in the cache folder. A list is written only
// when it holds something, so an empty answer never empties a file.
import { loadJsonFile, loadJsonList, saveJsonFile } from '../../persistence/jsonFiles'
import { isAnime, isEpisodeSave, isFolder, isRecord, listOf } from '../../shared/records'
import type { Anime, EpisodeSave, Folder } from '../../shared/types'

export const MY_FOLDERS_FILE = 'my_folders.json'
export const RECENTLY_FILE = 'saves_recently.json'
export const HISTORY_FILE = 'saves_history.json'

export interface WatchHistory {
  history: EpisodeSave[]
  animes: Anime[]
}

export const loadMyFolders = () => loadJsonList(MY_FOLDERS_FILE, isFolder)
export const loadRecentlyWatched = () => loadJsonList(RECENTLY_FILE, isAnime)

export async function loadWatchHistory(): Promise<WatchHistory | undefined> {
  let value: unknown
  try {
    value = await loadJsonFile(HISTORY_FILE)
  } catch {
    return undefined
  }
  if (!isRecord(value) || !Array.isArray(value.history) || !Array.isArray(value.animes)) return undefined
  return { history: listOf(value.history, isEpisodeSave), animes: listOf(value.animes, isAnime) }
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
