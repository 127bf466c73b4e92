// The title page's requests, each sent from here, so the loading step can
// send them ahead of the page (warmUp.ts) and the page takes those answers.
import { apiClient } from '../../app/composition'
import { apiPath } from '../../api/path'
import { answerListOf, isAnime, isEpisode, listOf } from '../../shared/records'
import type { Anime, Episode } from '../../shared/types'

// The ids go into one query; a runaway answer is cut short.
const MAX_RELATED = 50

/** The related ids of an anime/also answer, whole positive numbers only. */
export function relatedIds(data: unknown): number[] {
  if (!Array.isArray(data)) return []
  const ids: number[] = []
  for (const entry of data) {
    const id = Number((entry as { next_id?: unknown })?.next_id)
    if (Number.isSafeInteger(id) && id > 0 && !ids.includes(id)) ids.push(id)
    if (ids.length >= MAX_RELATED) break
  }
  return ids
}

export const getTitleAnswer = (id: number) => apiClient.get('anime/ids?ids=' + id)

export const getLatestSaveAnswer = (id: number) => apiClient.get(apiPath`episodes/saves/anime/${id}` + '?size=1')

export const getEpisodes = (id: number): Promise<Episode[]> =>
  apiClient.get(apiPath`episodes/anime/${id}`).then((answer) => answerListOf(answer.data, isEpisode, 'episodes/anime'))

/** The titles watched with this one; undefined when there are none or the answer is no list. */
export async function getRelatedTitles(id: number): Promise<Anime[] | undefined> {
  const ids = relatedIds((await apiClient.get(apiPath`anime/also/${id}`)).data)
  if (ids.length === 0) return undefined
  const titles: unknown = (await apiClient.get('anime/ids?ids=' + ids.join(','))).data
  return Array.isArray(titles) ? listOf(titles, isAnime) : undefined
}
