import { changeJsonFile, prefetchedJsonFile, prefetchJsonFile, queryJsonFile, type JsonQuery } from '../../persistence/jsonFiles'
import { isEpisode, isRecord, listOf } from '../../shared/records'
import type { Episode } from '../../shared/types'

export const EPISODES_FILE = 'episodes.json'

interface EpisodesEntry {
  anime_id: number
  episodes: Episode[]
}

const validId = (id: unknown): id is number => typeof id === 'number' && Number.isFinite(id)

const byTitle = (animeId: number): JsonQuery => ({ kind: 'find', keys: ['anime_id'], values: [animeId], shape: 'record' })
const episodesOf = (entry: unknown) => listOf(isRecord(entry) ? entry.episodes : undefined, isEpisode)

export async function getCachedEpisodes(animeId: number): Promise<Episode[]> {
  return episodesOf(await queryJsonFile(EPISODES_FILE, byTitle(animeId)))
}

/** Starts looking the title's episodes up for `peekCachedEpisodes`; resolves once found or not. */
export const prefetchCachedEpisodes = (animeId: number) => prefetchJsonFile(EPISODES_FILE, byTitle(animeId))

/** The title's episodes as the look-up ahead of the page found them, without waiting; undefined before it answered. */
export function peekCachedEpisodes(animeId: number): Episode[] | undefined {
  const answer = prefetchedJsonFile(EPISODES_FILE, byTitle(animeId))
  return answer && episodesOf(answer.value)
}

/** One entry per title, the latest at the end; a missing id or an empty list writes nothing. */
export async function cacheEpisodes(animeId: number | undefined, episodes: Episode[] | undefined | null): Promise<void> {
  if (!validId(animeId) || !Array.isArray(episodes) || episodes.length === 0) return
  // The title last and unchanged is left as it is: writing the file again would change nothing.
  await changeJsonFile(EPISODES_FILE, { kind: 'putLast', keys: ['anime_id'], record: { anime_id: animeId, episodes } satisfies EpisodesEntry, shape: 'record' })
}
