// The library's own requests: titles watched lately, the watch history and titles by id.
import { apiClient } from '../../app/composition'
import { answerListOf, isAnime, isAnimeId, isEpisodeSave } from '../../shared/records'
import type { Anime, EpisodeSave } from '../../shared/types'

export const RECENTLY_SHOWN = 15

// Each id is one query value; the commas between them stay literal.
export function animeIdsPath(ids: readonly unknown[]): string {
  return 'anime/ids?ids=' + ids.map((id) => encodeURIComponent(String(id))).join(',')
}

export async function getAnimesByIds(ids: readonly unknown[]): Promise<Anime[]> {
  return answerListOf((await apiClient.get(animeIdsPath(ids))).data, isAnime, 'anime/ids')
}

/** The first fifteen titles of the ones watched lately, newest first. */
export async function getRecentlyWatched(): Promise<Anime[]> {
  const ids = answerListOf((await apiClient.get('episodes/saves/recently')).data, isAnimeId, 'episodes/saves/recently')
  return getAnimesByIds(ids.slice(0, RECENTLY_SHOWN))
}

export async function getWatchHistory(): Promise<EpisodeSave[]> {
  return answerListOf((await apiClient.get('episodes/saves/history')).data, isEpisodeSave, 'episodes/saves/history')
}

/** Every entry's title id once, in entry order. */
export function historyTitleIds(entries: readonly EpisodeSave[]): unknown[] {
  return [...new Set(entries.map((entry) => entry.anime_id))]
}
