// The texts the player sends out: the presence, the watch save and socket
// message, and the share text the time display copies.
import type { Anime, Episode } from '../../shared/types'

export const PROGRESS_PERIOD_MS = 14_100

const russianTitle = (anime: Anime | undefined) => (typeof anime?.titles?.russian === 'string' ? anime.titles.russian : '')

export function presenceTexts(anime: Anime, episode: Episode, translationTitle: string): { details: string; state: string } {
  const title = Array.from(russianTitle(anime)).slice(0, 32).join('')
  return {
    details: 'Смотрит ' + title + (anime.uhd ? ' в 4К' : ''),
    state: `${episode.number} серия (${translationTitle})`,
  }
}

export function watchSaveBody(anime: Anime, episode: Episode, translationTitle: string, time: number, duration: number) {
  return {
    anime_id: anime.id,
    number: episode.number,
    translation: translationTitle,
    time: Math.round(time),
    duration: Math.round(duration),
  }
}

export function watchDataMessage(anime: Anime, episode: Episode, translationTitle: string, time: number): string {
  const title = russianTitle(anime)
  return JSON.stringify({
    key: 'send_watch_data',
    value: {
      anime_id: anime.id,
      episode: episode.number,
      translation: translationTitle,
      time: Math.round(time),
      agent: 'Desktop App',
      anime_title: title || '???',
    },
  })
}

/** The four lines the time display copies. */
export function shareText(timeText: string, durationText: string, anime: Anime | undefined, episode: Episode | undefined): string {
  return [
    `Момент: ${timeText} / ${durationText}`,
    'Аниме: ' + russianTitle(anime),
    'Эпизод: ' + String(episode?.number ?? ''),
    'Смотри на velmora',
  ].join('\n')
}
