import { apiClient } from '../../app/composition'
import { answerListOf, isAnime } from '../../shared/records'
import type { Anime } from '../../shared/types'
import { buildFilterQuery, type FilterEntry } from './filters'

export async function searchTitles(text: string): Promise<Anime[]> {
  const answer = await apiClient.get<unknown>(`anime/search?keyword=${encodeURIComponent(text)}&limit=10&page=0`)
  return answerListOf(answer.data, isAnime, 'anime/search')
}

export async function filterTitles(query: readonly FilterEntry[], page: number): Promise<Anime[]> {
  const answer = await apiClient.get<unknown>('anime/filter?' + buildFilterQuery(query, page))
  return answerListOf(answer.data, isAnime, 'anime/filter')
}
