import { describe, expect, test } from 'vitest'
import type { Anime, Episode } from '../../shared/types'
import { presenceTexts, shareText, watchDataMessage, watchSaveBody } from './reports'

describe('what the player sends', () => {
  const anime = { id: 5, titles: { russian: 'Провожающая в последний путь Фрирен и другие истории' }, uhd: true } as Anime
  const nameless = { id: 6, titles: {} } as Anime
  const ep = { ID: 30, anime_id: 5, number: 3, translations: [{ title: 'A', quals: [] }] } as unknown as Episode

  test('presence: 32 characters of the title, the 4K mark, the episode and translation; no title gives empty text', () => {
    expect(presenceTexts(anime, ep, 'AniLibria')).toEqual({
      details: 'Смотрит Провожающая в последний путь Фри в 4К',
      state: '3 серия (AniLibria)',
    })
    expect(presenceTexts(nameless, ep, 'A')).toEqual({ details: 'Смотрит ', state: '3 серия (A)' })
    expect(presenceTexts({ id: 7 } as Anime, ep, 'A').details).toBe('Смотрит ')
  })

  test('the save body and the socket message carry whole seconds; a nameless title is "???"', () => {
    expect(watchSaveBody(anime, ep, 'A', 14.6, 3599)).toEqual({ anime_id: 5, number: 3, translation: 'A', time: 15, duration: 3599 })
    expect(JSON.parse(watchDataMessage(nameless, ep, 'A', 14.4))).toEqual({
      key: 'send_watch_data',
      value: { anime_id: 6, episode: 3, translation: 'A', time: 14, agent: 'Desktop App', anime_title: '???' },
    })
    expect(JSON.parse(watchDataMessage(anime, ep, 'A', 1)).value.anime_title).toBe(anime.titles.russian)
  })

  test('the share text', () => {
    expect(shareText('01:05', '02:10', anime, ep)).toBe(
      `Момент: 01:05 / 02:10\nАниме: ${anime.titles.russian}\nЭпизод: 3\nСмотри на velmora`,
    )
    expect(shareText('00:01', '02:10', nameless, undefined)).toBe('Момент: 00:01 / 02:10\nАниме: \nЭпизод: \nСмотри на velmora')
  })
})
