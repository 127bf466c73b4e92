import type { Anime } from '../shared/types'

export interface CardTag {
  text: string
  background: string
  color?: string
}

const AGE_TAGS: Record<string, string> = { pg: '13+', pg_13: '13+', r: '18+', r_plus: '18+', rx: '18+' }

export function cardTags(anime: Anime): CardTag[] {
  const tags: CardTag[] = []
  if (anime.uhd || anime.qhd) tags.push({ text: anime.uhd ? '4K' : '2K', background: '#e80031' })
  if (typeof anime.score === 'number' && anime.score > 0) tags.push({ text: String(anime.score), background: '#05ad61' })
  if (anime.rating && anime.rating !== 'none') {
    // Ratings outside the table keep the grey tag with no text.
    const text = Object.hasOwn(AGE_TAGS, anime.rating) ? AGE_TAGS[anime.rating] : ''
    tags.push({ text, background: '#5f6270', color: '#ddd' })
  }
  return tags
}

export type CardLine = { kind: 'banned' } | { kind: 'score'; percent: number } | { kind: 'anons' } | { kind: 'none' }

export function cardLine(anime: Anime): CardLine {
  if (anime.banned) return { kind: 'banned' }
  if (typeof anime.score === 'number' && anime.score > 0) return { kind: 'score', percent: Math.round(anime.score * 10) }
  if (anime.status === 'anons') return { kind: 'anons' }
  return { kind: 'none' }
}

/** The card's picture: the landscape one when there is one. */
export function cardPicture(anime: Anime): string {
  return anime.horizontal_poster ? anime.horizontal_poster : (anime.poster ?? '')
}
