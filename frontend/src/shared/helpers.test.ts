import { describe, expect, test } from 'vitest'
import { downloadTaskTitle, findNextEpisode, findSkipMoment, formatDuration, formatShortDate, formatTimeWithMoment } from './helpers'
import type { Episode, SkipMoment } from './types'

describe('formatDuration', () => {
  test.each([
    [0, '00:00'],
    [65, '01:05'],
    [59.9, '00:59'],
    [3599, '59:59'],
    [3600, '01:00:00'],
    [3725, '01:02:05'],
    [360000, '100:00:00'],
    [-1, '~'],
    [Number.NaN, '~'],
    [Number.POSITIVE_INFINITY, '~'],
    ['65', '~'],
    [undefined, '~'],
  ])('%s -> %s', (seconds, text) => {
    expect(formatDuration(seconds)).toBe(text)
  })
})

describe('downloadTaskTitle', () => {
  test.each([
    ['Короткое', 3, 'AniDUB', 1080, 'Короткое 3 эп. в AniDUB (1080p)'],
    ['Очень длинное название аниме', 12, 'Субтитры', 720, 'Очень длинное на 12 эп. в Субтитры (720p)'],
    ['', 1, 'X', 2160, ' 1 эп. в X (2160p)'],
  ])('%s', (russian, number, translation, quality, title) => {
    expect(downloadTaskTitle({ titles: { russian } }, { number }, translation, quality)).toBe(title)
  })
})

describe('findNextEpisode', () => {
  const ep = (ID: number, number: number, titles: string[], season = 1): Episode => ({
    ID,
    anime_id: 7,
    number,
    season,
    translations: titles.map((title) => ({ title })),
  })
  const list = [ep(1, 1, ['A']), ep(2, 2, ['B']), ep(3, 2, ['A', 'B'], 2), ep(4, 3, ['A'])]
  test.each([
    ['the next number with that translation, seasons ignored', list[0], 'A', 3],
    ['the first match in list order', list[0], 'B', 2],
    ['no current episode starts at number 1', undefined, 'A', 1],
    ['a translation the next episode lacks', list[3], 'A', undefined],
    ['no episode with number + 1 has it', list[1], 'B', undefined],
    ['titles compare exactly', list[0], 'a', undefined],
  ])('%s', (_name, current, translation, id) => {
    expect(findNextEpisode(current, list, translation)?.ID).toBe(id)
  })
})

describe('findSkipMoment and formatTimeWithMoment', () => {
  const moments: SkipMoment[] = [
    { id: 1, from: 10, to: 20, momentType: 'opening' },
    { id: 2, from: 15, to: 30, momentType: 'recap' },
    { id: 3, from: 100, to: 110, momentType: 'ending' },
  ]
  test.each([
    [10, 0, 1],
    [20, 0, 1],
    [25, 0, 2],
    [9, 0, undefined],
    [8, 2, 1],
    [7.9, 2, undefined],
    [98, 2, 3],
    [111, 2, undefined],
  ])('time %s lead %s -> moment %s', (time, lead, id) => {
    expect(findSkipMoment(time, moments, lead)?.id).toBe(id)
  })

  test('no list finds nothing', () => {
    expect(findSkipMoment(5, undefined)).toBeUndefined()
  })

  test.each([
    [15, '00:15 (opening)'],
    [99, '01:39'],
    [105, '01:45 (ending)'],
  ])('%s -> %s', (time, text) => {
    expect(formatTimeWithMoment(time, moments)).toBe(text)
  })
})

describe('formatShortDate', () => {
  const local = (...parts: [number, number, number, number?, number?]) => new Date(...parts).toISOString()
  test.each<[string, unknown, string]>([
    ['5 March 2024', local(2024, 2, 5, 12), '05.03.24'],
    ['the last minute of a year, local time', local(1999, 11, 31, 23, 59), '31.12.99'],
    ['the year 2000', local(2000, 0, 1), '01.01.00'],
    ['a bad date', 'not a date', ''],
    ['an empty text', '', ''],
    ['nothing', undefined, ''],
    ['a record', {}, ''],
  ])('%s', (_name, date, text) => {
    expect(formatShortDate(date)).toBe(text)
  })
})

