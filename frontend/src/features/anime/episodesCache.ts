import { loadJsonList, prefetchedJsonFile, updateJsonFile } from '../../persistence/jsonFiles'
import { sameJson } from '../../persistence/recordCache'
import { logFailure } from '../../shared/log'
import { isEpisode, isRecord, listOf } from '../../shared/records'
import type { Episode } from '../../shared/types'

export const EPISODES_FILE = 'episodes.json'

interface EpisodesEntry {
  anime_id: number
  episodes: Episode[]
}

const validId = (id: unknown): id is number => typeof id === 'number' && Number.isFinite(id)

const episodesOf = (list: unknown, animeId: number) =>
  listOf(listOf(list, isRecord).find((known) => known.anime_id === animeId)?.episodes, isEpisode)

export async function getCachedEpisodes(animeId: number): Promise<Episode[]> {
  return episodesOf(await loadJsonList(EPISODES_FILE, isRecord), animeId)
}

/** The title's episodes as the file read ahead of the page holds them, without waiting; undefined before that read. */
export function peekCachedEpisodes(animeId: number): Episode[] | undefined {
  const file = prefetchedJsonFile(EPISODES_FILE)
  return file === undefined ? undefined : episodesOf(file, animeId)
}

/** One entry per title, the latest at the end; a missing id or an empty list writes nothing. */
export async function cacheEpisodes(animeId: number | undefined, episodes: Episode[] | undefined | null): Promise<void> {
  if (!validId(animeId) || !Array.isArray(episodes) || episodes.length === 0) return
  try {
    await updateJsonFile<unknown>(EPISODES_FILE, [], (current) => {
      const former = listOf(current, isRecord)
      // The title last and unchanged: writing the file again would change nothing.
      const last = former.at(-1)
      if (Array.isArray(current) && former.length === current.length && last?.anime_id === animeId && sameJson(last.episodes, episodes)) return current
      return [...former.filter((known) => known.anime_id !== animeId), { anime_id: animeId, episodes } satisfies EpisodesEntry]
    })
  } catch (error) {
    logFailure('Ошибка обновления кэша:', error)
  }
}
