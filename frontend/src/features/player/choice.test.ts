import { describe, expect, test } from 'vitest'
import type { Episode } from '../../shared/types'
import { alternativeTranslation, chooseEpisode, chooseSource, chooseTranslation, nextAtEnd, noMaterialOffer, noMaterialQuestion } from './choice'

const episode = (number: number, titles: string[], extra: Partial<Episode> = {}): Episode =>
  Object.freeze({
    ID: number * 10,
    anime_id: 5,
    number,
    translations: Object.freeze(titles.map((title) => Object.freeze({ title, quals: [] }))) as never,
    ...extra,
  })

describe('episode, translation and source choice', () => {
  const list = Object.freeze([episode(1, ['A']), episode(3, ['A']), episode(4, ['A', 'B'])])

  test.each([
    ['a save of this anime', { animeId: 5, episode: 3, time: 754.6 }, 3],
    ['a save whose id is text', { animeId: '5' as unknown as number, episode: 3, time: 1 }, 3],
    ['a save of another anime', { animeId: 6, episode: 3, time: 1 }, 1],
    ['a save of an episode not listed', { animeId: 5, episode: 9, time: 1 }, 1],
    ['no save', undefined, 1],
  ])('%s starts episode %i', (_name, save, number) => {
    expect(chooseEpisode(list, 5, save)?.number).toBe(number)
  })

  test('translation: the preferred title, else the one with most own uploads; frozen lists are not sorted in place', () => {
    const ep = Object.freeze({
      ...episode(1, []),
      translations: Object.freeze([
        Object.freeze({ title: 'kodik only', quals: [] }),
        Object.freeze({ title: 'two', quals: [{ quality: 720 }, { quality: 480 }] }),
        Object.freeze({ title: 'one', quals: [{ quality: 720 }] }),
      ]),
    }) as Episode
    expect(chooseTranslation(ep, 'one')?.title).toBe('one')
    expect(chooseTranslation(ep, '')?.title).toBe('two')
    expect(chooseTranslation(ep, 'missing')?.title).toBe('two')
    expect(chooseTranslation({ ...ep, translations: [] }, 'x')).toBeUndefined()
    expect(alternativeTranslation(ep)?.title).toBe('two')
    expect(noMaterialQuestion(alternativeTranslation(ep))).toBe('Видеоматериал не найден. Переключить озвучку на two?')
    expect(noMaterialQuestion(undefined)).toBe('Видеоматериал в этом плеере не найден. Переключить плеер на Kodik?')
    // What failed is never offered again; with every own upload failed nothing is offered, not Kodik.
    expect(noMaterialOffer(ep, new Set(['two']))).toEqual({ kind: 'translation', translation: ep.translations[2] })
    expect(noMaterialOffer(ep, new Set(['two', 'one']))).toEqual({ kind: 'none' })
    expect(noMaterialOffer({ ...ep, translations: [ep.translations[0]] }, new Set(['kodik only']))).toEqual({ kind: 'kodik' })
    expect(noMaterialOffer({ ...ep, translations: [null as never, { title: 'x', quals: null as never }] })).toEqual({ kind: 'kodik' })
  })

  test.each([
    ['the first when its address is long enough', [['https://a.test/x'], ['https://b.test/y']], 'https://a.test/x'],
    ['the first long address after short ones', [['only_auth'], ['https://a1'], ['https://b.test/y']], 'https://b.test/y'],
    ['none when every address is 10 characters or fewer', [['https://a1'], ['http://b']], undefined],
    ['none of an empty list', [], undefined],
  ])('source: %s', (_name, sources, chosen) => {
    expect(chooseSource(sources.map(([src], i) => ({ quality: 1000 - i, src })))?.src).toBe(chosen)
  })
})

describe('the end of an episode', () => {
  const list = [episode(1, ['A']), episode(2, ['B']), episode(2, ['A']), episode(3, ['A'])]
  test.each([
    ['a 1,400 s episode that ended', 1400, 1400, list[0], 'A', 2],
    ['the next number in another translation only', 1400, 1400, list[3], 'A', undefined],
    ['a 95 s video that ended', 95, 95, list[0], 'A', undefined],
    ['exactly 100 s', 100, 100, list[0], 'A', undefined],
    ['an end reported at time 0', 0, 1400, list[0], 'A', undefined],
    ['an end before the duration', 1300, 1400, list[0], 'A', undefined],
    ['a duration that is no number', 130, Number.NaN, list[0], 'A', undefined],
  ])('%s', (_name, time, duration, current, title, next) => {
    const found = nextAtEnd(time, duration, current, list, title)
    expect(found?.number).toBe(next)
    if (next) expect(found?.translations.some((t) => t.title === title)).toBe(true)
  })
})
