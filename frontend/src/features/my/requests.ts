// The library's own requests: titles watched lately, the watch history and titles by id.
import { apiClient } from '../../api/client'
import type { Anime, EpisodeSave } from '../../shared/types'

export const RECENTLY_SHOWN = 15

function asList<T>(data: unknown, what: string): T[] {
  if (!Array.isArray(data)) throw new Error(`${what}: list expected`)
  return data as T[]
}

// Each id is one query value; the commas between them stay literal.
export function animeIdsPath(ids: readonly unknown[]): string {
  return 'anime/ids?ids=' + ids.map((id) => encodeURIComponent(String(id))).join(',')
}

export async function getAnimesByIds(ids: readonly unknown[]): Promise<Anime[]> {
  const list = asList<Anime>((await apiClient.get(animeIdsPath(ids))).data, 'anime/ids')
  return list.filter((anime) => anime !== null && typeof anime === 'object')
}

/** The first fifteen titles of the ones watched lately, newest first. */
export async function getRecentlyWatched(): Promise<Anime[]> {
  const ids = asList<unknown>((await apiClient.get('episodes/saves/recently')).data, 'episodes/saves/recently')
  return getAnimesByIds(ids.slice(0, RECENTLY_SHOWN))
}

export async function getWatchHistory(): Promise<EpisodeSave[]> {
  const entries = asList<EpisodeSave>((await apiClient.get('episodes/saves/history')).data, 'episodes/saves/history')
  return entries.filter((entry) => entry !== null && typeof entry === 'object' && entry.episode !== null && typeof entry.episode === 'object')
}

/** Every entry's title id once, in entry order. */
export function historyTitleIds(entries: readonly EpisodeSave[]): unknown[] {
  return [...new Set(entries.map((entry) => entry.anime_id))]
}
