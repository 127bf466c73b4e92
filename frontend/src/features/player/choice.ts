// What plays: the episode, translation and source a page starts with, what the
// no-material question offers, and the episode that follows at the end.
import type { Anime, Episode, TranslationEntry, VideoSource, WatchSave } from '../../shared/types'
import { findNextEpisode } from '../../shared/helpers'
import { compareTranslations, MIN_SOURCE_LENGTH } from './sources'

/** Only an episode longer than this moves on to the next at its end. */
export const NEXT_EPISODE_MIN_DURATION = 100

/** The episode a page starts with: the saved one of this anime when listed, else the first. */
export function chooseEpisode(episodes: readonly Episode[], animeId: number, save: WatchSave | undefined): Episode | undefined {
  if (save && Number(save.animeId) === Number(animeId)) {
    const saved = episodes.find((e) => e.number === save.episode && Number(e.anime_id) === Number(save.animeId))
    if (saved) return saved
  }
  return episodes[0]
}

/** The preferred title when the episode offers it, else the translation with the most own uploads. */
export function chooseTranslation(episode: Episode, preferred: string): TranslationEntry | undefined {
  const sorted = [...(Array.isArray(episode.translations) ? episode.translations : [])].sort(compareTranslations)
  return sorted.find((t) => t.title === preferred) ?? sorted[0]
}

/** The save applies to the episode with its number of the anime with its id. */
export function saveFor(save: WatchSave | undefined, anime: Anime | undefined, episode: Episode | undefined): WatchSave | undefined {
  if (!save || !anime || !episode) return undefined
  return Number(save.animeId) === Number(anime.id) && save.episode === episode.number ? save : undefined
}

const addressLength = (source: VideoSource | undefined) => (typeof source?.src === 'string' ? source.src.length : 0)

/** The source a list starts with: the first, unless its address is too short to be one. */
export function chooseSource(sorted: readonly VideoSource[]): VideoSource | undefined {
  if (sorted.length === 0) return undefined
  if (addressLength(sorted[0]) > MIN_SOURCE_LENGTH) return sorted[0]
  return sorted.find((s) => addressLength(s) > MIN_SOURCE_LENGTH)
}

const hasOwnUploads = (t: TranslationEntry) => Array.isArray(t?.quals) && t.quals.length > 0

/**
 * What the no-material question offers: the first translation of the episode's own order with own
 * uploads that is not among `failed` (the current one and those that already came back empty), so
 * accepting never runs the same gathering again; Kodik when the episode has no own uploads at all;
 * nothing when every one with own uploads failed.
 */
export function noMaterialOffer(
  episode: Episode | undefined,
  failed: ReadonlySet<string> = new Set(),
): { kind: 'translation'; translation: TranslationEntry } | { kind: 'kodik' } | { kind: 'none' } {
  const own = (Array.isArray(episode?.translations) ? episode.translations : []).filter(hasOwnUploads)
  if (own.length === 0) return { kind: 'kodik' }
  const translation = own.find((t) => !failed.has(t.title))
  return translation ? { kind: 'translation', translation } : { kind: 'none' }
}

/** The translation offered when nothing plays, under the rule of `noMaterialOffer`. */
export function alternativeTranslation(episode: Episode | undefined, failed?: ReadonlySet<string>): TranslationEntry | undefined {
  const offer = noMaterialOffer(episode, failed)
  return offer.kind === 'translation' ? offer.translation : undefined
}

export function noMaterialQuestion(alternative: TranslationEntry | undefined): string {
  return alternative
    ? `Видеоматериал не найден. Переключить озвучку на ${alternative.title}?`
    : 'Видеоматериал в этом плеере не найден. Переключить плеер на Kodik?'
}

/** At the end of a video: the next episode in the same translation, or none. */
export function nextAtEnd(
  time: number,
  duration: number,
  episode: Episode | undefined,
  episodes: readonly Episode[],
  translationTitle: string,
): Episode | undefined {
  if (time === 0 || time < duration || !(duration > NEXT_EPISODE_MIN_DURATION)) return undefined
  return findNextEpisode(episode, episodes, translationTitle)
}
