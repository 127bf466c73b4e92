import { apiClient } from '../../api/client'
import type { Anime } from '../../shared/types'
import { buildFilterQuery, type FilterEntry } from './filters'

// A list answer that is not a list counts as a failed request; entries that
// are not records would break the cards, so they are dropped.
function animeList(data: unknown): Anime[] {
  if (!Array.isArray(data)) throw new Error('not a list')
  return data.filter((entry): entry is Anime => typeof entry === 'object' && entry !== null)
}

export async function searchTitles(text: string): Promise<Anime[]> {
  const answer = await apiClient.get<unknown>(`anime/search?keyword=${encodeURIComponent(text)}&limit=10&page=0`)
  return animeList(answer.data)
}

export async function filterTitles(query: readonly FilterEntry[], page: number): Promise<Anime[]> {
  const answer = await apiClient.get<unknown>('anime/filter?' + buildFilterQuery(query, page))
  return animeList(answer.data)
}
