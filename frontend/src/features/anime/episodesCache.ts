import { loadJsonList, updateJsonFile } from '../../persistence/jsonFiles'
import { logFailure } from '../../shared/log'
import { isEpisode, isRecord, listOf } from '../../shared/records'
import type { Episode } from '../../shared/types'

export const EPISODES_FILE = 'episodes.json'

interface EpisodesEntry {
  anime_id: number
  episodes: Episode[]
}

const validId = (id: unknown): id is number => typeof id === 'number' && Number.isFinite(id)

export async function getCachedEpisodes(animeId: number): Promise<Episode[]> {
  const entry = (await loadJsonList(EPISODES_FILE, isRecord)).find((known) => known.anime_id === animeId)
  return listOf(entry?.episodes, isEpisode)
}

/** One entry per title, the latest at the end; a missing id or an empty list writes nothing. */
export async function cacheEpisodes(animeId: number | undefined, episodes: Episode[] | undefined | null): Promise<void> {
  if (!validId(animeId) || !Array.isArray(episodes) || episodes.length === 0) return
  try {
    await updateJsonFile<unknown>(EPISODES_FILE, [], (current) => [
      ...listOf(current, isRecord).filter((known) => known.anime_id !== animeId),
      { anime_id: animeId, episodes } satisfies EpisodesEntry,
    ])
  } catch (error) {
    logFailure('Ошибка обновления кэша:', error)
  }
}
