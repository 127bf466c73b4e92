import type { Anime, Episode, SkipMoment } from './types'

const twoDigits = (n: number) => String(n).padStart(2, '0')

/** Seconds as [HH:]MM:SS; "~" for a value that is no number or negative. */
export function formatDuration(seconds: unknown): string {
  if (typeof seconds !== 'number' || Number.isNaN(seconds) || seconds < 0 || !Number.isFinite(seconds)) return '~'
  const whole = Math.floor(seconds)
  const hours = Math.floor(whole / 3600)
  const minutes = Math.floor((whole % 3600) / 60)
  const secs = whole % 60
  const parts = [twoDigits(minutes), twoDigits(secs)]
  if (hours > 0) parts.unshift(twoDigits(hours))
  return parts.join(':')
}

/** Names a download task; the players cancel downloads by this text. */
export function downloadTaskTitle(
  anime: Pick<Anime, 'titles'>,
  episode: Pick<Episode, 'number'>,
  translationTitle: string,
  quality: number,
): string {
  return `${downloadTaskPrefix(anime, episode)} в ${translationTitle} (${quality}p)`
}

/** The start of every task title of one episode, whatever the translation and quality. */
export function downloadTaskPrefix(anime: Pick<Anime, 'titles'>, episode: Pick<Episode, 'number'>): string {
  // Array.from counts code points, so a title is never cut inside a surrogate pair.
  const title = Array.from(anime.titles?.russian ?? '').slice(0, 16).join('')
  return `${title} ${episode.number} эп.`
}

export function findNextEpisode(
  current: Pick<Episode, 'number'> | undefined,
  episodes: readonly Episode[],
  translationTitle: string,
): Episode | undefined {
  const wanted = current ? current.number + 1 : 1
  return episodes.find(
    (episode) => episode.number === wanted && (episode.translations ?? []).some((t) => t.title === translationTitle),
  )
}

export function findSkipMoment(
  time: number,
  moments: readonly SkipMoment[] | undefined,
  lead = 0,
): SkipMoment | undefined {
  return (moments ?? []).find((moment) => moment.from - lead <= time && time <= moment.to)
}

export function formatTimeWithMoment(time: number, moments: readonly SkipMoment[] | undefined): string {
  const moment = findSkipMoment(time, moments, 0)
  const text = formatDuration(time)
  return moment ? `${text} (${moment.momentType})` : text
}

/** A date as DD.MM.YY in local time; empty for a date that cannot be read. */
export function formatShortDate(date: unknown): string {
  if (typeof date !== 'string' && typeof date !== 'number') return ''
  const parsed = new Date(date)
  if (Number.isNaN(parsed.getTime())) return ''
  return [parsed.getDate(), parsed.getMonth() + 1, parsed.getFullYear() % 100].map(twoDigits).join('.')
}
