// The own player's requests: the episode list, progress saves and skip moments.
// The sources of an episode are gathered by sources.ts.
import { apiPath } from '../../api/path'
import { apiClient } from '../../app/composition'
import { isEpisode, listOf } from '../../shared/records'
import type { Episode } from '../../shared/types'
import type { watchSaveBody } from './reports'

/** The title's episodes; records that are no episode are left out. */
export async function getEpisodes(animeId: number): Promise<Episode[]> {
  const answer = await apiClient.get(apiPath`episodes/anime/${animeId}/external`)
  return listOf(answer.data, isEpisode)
}

export function saveWatchProgress(body: ReturnType<typeof watchSaveBody>) {
  return apiClient.post('episodes/saves/save', body)
}

/** The skip moments of an episode as the server sends them; skipDecisions.ts filters them. */
export async function getSkipMoments(animeId: number, episodeNumber: number): Promise<unknown> {
  return (await apiClient.get(apiPath`skips/find/${animeId}/${episodeNumber}`)).data
}
