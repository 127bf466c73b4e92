import { logFailure } from '../shared/log'
import { isRecentSearch, listOf } from '../shared/records'
import type { RecentSearch } from '../shared/types'
import { setStoredItem } from './localStorage'

export const DEFAULT_SKIP_TIME = 80
const RECENT_LIMIT = 5

export function getSkipTime(): number {
  try {
    const stored = localStorage.getItem('skipTime')
    const value = stored === null ? 0 : Number(stored)
    // A text that is not a finite number would otherwise pass both bounds.
    if (!Number.isFinite(value) || value > 300 || value < 10) return DEFAULT_SKIP_TIME
    return value
  } catch {
    return DEFAULT_SKIP_TIME
  }
}

export function getPreferredTranslation(animeId: number | string): string {
  try {
    const own = localStorage.getItem('translation_' + animeId)
    if (own) return own
    return localStorage.getItem('fav_trans') || ''
  } catch {
    return ''
  }
}

export function savePreferredTranslation(animeId: number | string, title: string) {
  setStoredItem('translation_' + animeId, String(title))
}

export function getRecentSearches(): RecentSearch[] {
  const stored = localStorage.getItem('search_recent')
  if (stored === null) return []
  try {
    const list: unknown = JSON.parse(stored)
    // A stored entry that is not a record of a title would break every later change of the list.
    return listOf(list, isRecentSearch)
  } catch (error) {
    logFailure('Ошибка чтения недавних поисков:', error)
    return []
  }
}

export function addRecentSearch(anime_id: number, title: string, pic: string) {
  try {
    const rest = getRecentSearches().filter((entry) => entry.anime_id !== anime_id)
    const list = [{ anime_id, title, pic }, ...rest].slice(0, RECENT_LIMIT)
    setStoredItem('search_recent', JSON.stringify(list))
  } catch (error) {
    logFailure('Ошибка сохранения недавних поисков:', error)
  }
}

export function removeRecentSearch(anime_id: number) {
  const rest = getRecentSearches().filter((entry) => entry.anime_id !== anime_id)
  setStoredItem('search_recent', JSON.stringify(rest))
}

/** Presence stays on unless the stored value is longer than one character. */
export function richPresenceDisabled(): boolean {
  try {
    return (localStorage.getItem('discord_rich_presence_disabled') ?? '').length > 1
  } catch {
    return false
  }
}
