import { describe, expect, test, vi } from 'vitest'
import type { Episode, Folder, InternetInfo } from '../../shared/types'
import type { FakeShell } from '../../testing/fakeShell'
import { useFakeShell } from '../../testing/hooks'
import { qualityTag, titleTags } from './AnimePage'
import { cacheEpisodes, EPISODES_FILE, getCachedEpisodes } from './episodesCache'
import { replayChanges, undoAdd, undoRemove, withFolder, withoutFolder } from './folderChanges'
import { expectedScrollRect, observeLaidOutRect } from './episodeScroll'
import { stripMarkup } from './markup'
import { isBlockedInRegion, isRestrictedCountry } from './region'
import { pixelsReadable, posterColor, rememberedPosterColor, rememberPosterColor, tintGradient, withAlpha, type ColorReader } from './tint'
import { relatedIds } from './WatchAlsoBlock'
import { firstSave, watchButtonLabel, watchProps } from './WatchButton'

describe('expectedScrollRect', () => {
  // The box is as high as its rows, at most 70% of the window.
  test.each<[string, number, number, number]>([
    ['no rows', 0, 720, 0],
    ['a short list', 3, 720, 156],
    ['rows just under the share', 9, 720, 468],
    ['a long list', 1100, 720, 504],
    ['a long list in a tall window', 1100, 1081, 757],
  ])('%s', (_name, count, windowHeight, height) => {
    expect(expectedScrollRect(count, windowHeight).height).toBe(height)
  })
})

describe('observeLaidOutRect', () => {
  test('reports the box only while it is laid out: a page drawn ahead keeps the rows expected until shown', () => {
    let resized: () => void = () => {}
    vi.stubGlobal('ResizeObserver', class {
      constructor(callback: () => void) {
        resized = callback
      }
      observe() {}
      disconnect() {}
    })
    try {
      const element = document.createElement('div')
      Object.defineProperties(element, { clientWidth: { value: 640 }, clientHeight: { value: 480 } })
      const report = vi.fn()
      observeLaidOutRect({ scrollElement: element } as never, report)
      resized()
      expect(report).not.toHaveBeenCalled()
      document.body.append(element)
      element.getClientRects = () => [new DOMRect(0, 0, 640, 480)] as unknown as DOMRectList
      resized()
      expect(report.mock.calls).toEqual([[{ width: 640, height: 480 }]])
      element.remove()
    } finally {
      vi.unstubAllGlobals()
    }
  })
})

describe('stripMarkup', () => {
  test.each<[string, string | null | undefined, string]>([
    ['missing', undefined, ''],
    ['null', null, ''],
    ['empty', '', ''],
    ['plain text stays', 'Просто текст.', 'Просто текст.'],
    ['a word in double brackets keeps the word', 'Герой [[Эдвард]] ищет камень', 'Герой Эдвард ищет камень'],
    ['opening and closing tags go whole', '[b]Жирный[/b] и [character=12]Ал[/character]', 'Жирный и Ал'],
    ['a stray closing bracket goes', 'конец]', 'конец'],
    ['a stray opening bracket goes', 'начало [ без конца', 'начало  без конца'],
    ['double brackets without their close fall back to a tag', '[[тег] текст', ' текст'],
    ['a tag inside double brackets stays inside', '[[a [b] c]]', 'a [b] c'],
    ['brackets back to back', '[][[]]]][', ''],
    ['the server\'s sample markup', '[b]Ван-Пис[/b]: описание для проверки.', 'Ван-Пис: описание для проверки.'],
    ['HTML is just text', '<img src=x onerror=alert(1)>', '<img src=x onerror=alert(1)>'],
    ['a NUL and a lone surrogate pass through', 'a\u0000b\ud800c', 'a\u0000b\ud800c'],
  ])('%s', (_name, input, expected) => {
    expect(stripMarkup(input)).toBe(expected)
  })

  test('a huge text of unclosed brackets is one linear pass', () => {
    const text = '[['.repeat(200_000) + '['.repeat(200_000) + 'x'
    // A quadratic scan would outlast the test's time limit by far.
    expect(stripMarkup(text)).toBe('x')
  })
})

describe('region rules', () => {
  test.each<[unknown, boolean]>([
    ['RU', true], ['ru', true], ['Ru', true], ['UA', true], ['kz', true], ['UZ', true], ['AZ', true],
    ['DE', false], ['us', false], ['RUS', false],
    [undefined, true], [null, true], ['', true], [7, true],
  ])('isRestrictedCountry(%j) is %s', (code, restricted) => {
    expect(isRestrictedCountry(code)).toBe(restricted)
  })

  const info = (country?: string): InternetInfo => ({ country, offline: false })
  test.each<[string, InternetInfo | undefined, boolean | undefined, boolean]>([
    ['connection info not yet known', undefined, true, false],
    ['banned, RU', info('RU'), true, true],
    ['banned, ru in lower case', info('ru'), true, true],
    ['banned, no country', info(undefined), true, true],
    ['banned, offline record', { offline: true }, true, true],
    ['banned, DE', info('DE'), true, false],
    ['not banned, RU', info('RU'), false, false],
    ['banned flag missing, RU', info('RU'), undefined, false],
  ])('%s', (_name, internetInfo, banned, blocked) => {
    expect(isBlockedInRegion(internetInfo, { banned })).toBe(blocked)
  })
})

describe('poster tint', () => {
  const reader = (hex: string | (() => never)): ColorReader => ({
    getColor: () => (typeof hex === 'string' ? { hex } : hex()),
  })
  const image = {} as HTMLImageElement

  test.each<[string, ColorReader, string | undefined]>([
    ['a colour read becomes the colour', reader('#3a5f7d'), '#3a5f7d'],
    ['black, what an unreadable picture gives, changes nothing', reader('#000000'), undefined],
    ['a throwing library changes nothing', reader(() => { throw new Error('tainted canvas') }), undefined],
    ['a value that is no colour changes nothing', reader('rgb(1,2,3)'), undefined],
  ])('%s', (_name, library, expected) => {
    vi.spyOn(console, 'log').mockImplementation(() => {})
    expect(posterColor(image, library)).toBe(expected)
    vi.restoreAllMocks()
  })

  test.each<[string, Pick<HTMLImageElement, 'src' | 'crossOrigin'>, boolean]>([
    ['a poster of the page\'s own origin', { src: 'app://localhost/poster.jpg', crossOrigin: null }, true],
    ['a poster of another host', { src: 'https://media.test/p.jpg', crossOrigin: null }, false],
    ['another host under the page\'s scheme', { src: 'app://elsewhere/p.jpg', crossOrigin: null }, false],
    ['another host asked for with CORS', { src: 'https://media.test/p.jpg', crossOrigin: 'anonymous' }, true],
    ['a data address', { src: 'data:image/png;base64,AAAA', crossOrigin: null }, true],
    ['a blob address', { src: 'blob:app://localhost/0b7e', crossOrigin: null }, true],
    ['an address that does not parse', { src: 'http://[', crossOrigin: null }, false],
  ])('pixels are read of %s: %s', (_name, image, expected) => {
    expect(pixelsReadable(image, 'app://localhost/index.html')).toBe(expected)
  })

  test('the colours of the last 200 posters are remembered; one used again stays', () => {
    for (let n = 0; n < 200; n++) rememberPosterColor(`p${n}`, '#000001')
    rememberPosterColor('p0', '#123456')
    rememberPosterColor('p200', '#000002')
    expect([rememberedPosterColor('p0'), rememberedPosterColor('p1'), rememberedPosterColor('p200'), rememberedPosterColor(undefined)])
      .toEqual(['#123456', undefined, '#000002', undefined])
  })

  test.each([
    ['#111', 37, 'rgba(17, 17, 17, 0.1451)'],
    ['#3a5f7d', 97, 'rgba(58, 95, 125, 0.3804)'],
    ['#FFFFFF', 255, 'rgba(255, 255, 255, 1)'],
    ['not a colour', 8, 'rgba(17, 17, 17, 0.0314)'],
  ])('withAlpha(%s, %i)', (color, alpha, expected) => {
    expect(withAlpha(color, alpha)).toBe(expected)
  })

  test('the gradient runs from the first alpha through the second to transparent', () => {
    expect(tintGradient('#111', 37, 21)).toBe('linear-gradient(to bottom, rgba(17, 17, 17, 0.1451), rgba(17, 17, 17, 0.0824), transparent)')
  })
})

describe('header and buttons', () => {
  test.each([
    [{ uhd: true, qhd: true }, '4K'],
    [{ qhd: true }, '2K'],
    [{}, 'HD'],
  ])('quality tag of %j is %s', (anime, tag) => {
    expect(qualityTag(anime)).toBe(tag)
  })

  test.each<[object, string[]]>([
    [{ genres: [{ name: 'Экшен' }, { name: 'Драма' }, { name: 'Ужасы' }], season: 'fall_2023' }, ['Экшен/Драма', '2023']],
    [{ genres: [{ name: 'Экшен' }], season: 'ova' }, ['Экшен', '']],
    [{}, ['', '']],
  ])('tags of %j', (anime, tags) => {
    expect(titleTags(anime)).toEqual(tags)
  })

  const save = (number: unknown, time: unknown, anime_id?: unknown) => ({ episode: { anime_id, number }, time })
  test.each<[string, unknown, string]>([
    ['no save', [], 'Смотреть'],
    ['episode 3 at 754 s', [save(3, 754, 1)], '3 эп. (12:34)'],
    ['over an hour', [save(1, 3725, 1)], '1 эп. (01:02:05)'],
    ['a null entry is skipped', [null, save(2, 65, 1)], '2 эп. (01:05)'],
    ['an entry without a number is skipped', [{ time: 5 }, { episode: {}, time: 5 }], 'Смотреть'],
    ['an answer that is no list', { episode: { number: 1 }, time: 1 }, 'Смотреть'],
  ])('%s', (_name, answer, label) => {
    expect(watchButtonLabel(firstSave(answer))).toBe(label)
  })

  test.each<[string, Parameters<typeof watchProps>[1], object]>([
    ['no save: the id only', undefined, { id: 5 }],
    ['the save names its title', { anime_id: 5, episode: { anime_id: 5, number: 3 }, time: 754 }, { id: 5, watch_save: { animeId: 5, episode: 3, time: 754 } }],
    ['a save without a title id takes the page\'s', { anime_id: 0, episode: { number: 3 }, time: 754 } as never, { id: 5, watch_save: { animeId: 5, episode: 3, time: 754 } }],
  ])('%s', (_name, given, props) => {
    expect(watchProps(5, given)).toEqual(props)
  })

  test.each<[unknown, number[]]>([
    [[{ next_id: 2 }, { next_id: '4' }, { next_id: 2 }], [2, 4]],
    [[{ next_id: 0 }, { next_id: -1 }, { next_id: 1.5 }, { next_id: 'x' }, null, {}], []],
    [{ next_id: 1 }, []],
    [Array.from({ length: 500 }, (_, i) => ({ next_id: i + 1 })), Array.from({ length: 50 }, (_, i) => i + 1)],
  ])('related ids of %j', (answer, ids) => {
    expect(relatedIds(answer)).toEqual(ids)
  })
})

describe('optimistic folder changes', () => {
  const a: Folder = { title: 'A', createdDate: '' }
  const b: Folder = { title: 'B', createdDate: '' }
  const b2: Folder = { title: 'B', createdDate: 'again' }

  test('a failed add takes back only its own entry, after another change landed', () => {
    let list = withFolder([a], b)
    list = withoutFolder(list, 'A').list
    expect(undoAdd(list, b)).toEqual([])
  })

  test('a failed remove puts back what it dropped, unless a later add put the folder back', () => {
    const { list, removed } = withoutFolder([a, b, b2], 'B')
    expect(list).toEqual([a])
    expect(undoRemove(list, 'B', removed)).toEqual([a, b, b2])
    expect(undoRemove(withFolder(list, b), 'B', removed)).toEqual([a, b])
  })

  test('changes made while the title\'s folders were on their way are replayed onto them', () => {
    expect(replayChanges([b], [{ kind: 'add', folder: a }, { kind: 'remove', title: 'B' }])).toEqual([a])
    // The server already counted the add: no second entry.
    expect(replayChanges([a, b], [{ kind: 'add', folder: a }])).toEqual([a, b])
    expect(replayChanges([a], [])).toEqual([a])
  })

  test('two overlapping changes where the first fails keep the second', () => {
    // Add A and remove B start together; the add fails after the remove succeeded.
    let list: Folder[] = [b]
    list = withFolder(list, a)
    list = withoutFolder(list, 'B').list
    list = undoAdd(list, a)
    expect(list).toEqual([])
  })
})

describe('episodes.json', () => {
  let shell: FakeShell
  useFakeShell({}, (fresh) => (shell = fresh))
  const ep = (anime_id: number, number: number): Episode => ({ ID: anime_id * 100 + number, anime_id, number, translations: [] })
  const file = () => JSON.parse(shell.cache.get(EPISODES_FILE) ?? 'null')
  const writes = () => shell.calls.filter((c) => c.command === 'write_json').length

  test('one entry per title; a new list replaces it and moves to the end', async () => {
    await cacheEpisodes(1, [ep(1, 1)])
    await cacheEpisodes(2, [ep(2, 1)])
    await cacheEpisodes(1, [ep(1, 1), ep(1, 2)])
    expect(file()).toEqual([{ anime_id: 2, episodes: [ep(2, 1)] }, { anime_id: 1, episodes: [ep(1, 1), ep(1, 2)] }])
    expect(await getCachedEpisodes(1)).toEqual([ep(1, 1), ep(1, 2)])
    expect(await getCachedEpisodes(3)).toEqual([])
    // The last title's list again changes nothing; another's moves it to the end.
    const before = writes()
    await cacheEpisodes(1, [ep(1, 1), ep(1, 2)])
    expect(writes()).toBe(before)
    await cacheEpisodes(2, [ep(2, 1)])
    expect(writes()).toBe(before + 1)
    expect(file().map((e: { anime_id: number }) => e.anime_id)).toEqual([1, 2])
  })

  test.each<[string, number | undefined, Episode[] | null | undefined]>([
    ['a missing id', undefined, [ep(1, 1)]],
    ['an id that is no number', Number.NaN, [ep(1, 1)]],
    ['a missing list', 1, undefined],
    ['an empty list', 1, []],
  ])('%s writes nothing', async (_name, id, list) => {
    await cacheEpisodes(id, list)
    expect(writes()).toBe(0)
  })

  test.each<[string, string | undefined, unknown[][]]>([
    ['a missing file', undefined, []],
    ['a broken file', '[{"anime_id":1,', [['Ошибка загрузки:', expect.stringContaining('JSON')]]],
    ['a file that is no list', '{"anime_id":1}', []],
    ['an entry whose episodes are no list', '[{"anime_id":1,"episodes":"x"}]', []],
    ['an entry whose id is text', '[{"anime_id":"1","episodes":[1]}]', []],
  ])('%s counts as empty', async (_name, text, logged) => {
    const errors = vi.spyOn(console, 'error').mockImplementation(() => {})
    if (text !== undefined) shell.cache.set(EPISODES_FILE, text)
    expect(await getCachedEpisodes(1)).toEqual([])
    expect(errors.mock.calls).toEqual(logged)
  })

  test('updates started together keep each other\'s entries', async () => {
    await Promise.all([cacheEpisodes(1, [ep(1, 1)]), cacheEpisodes(2, [ep(2, 1)]), cacheEpisodes(3, [ep(3, 1)])])
    expect(file().map((e: { anime_id: number }) => e.anime_id)).toEqual([1, 2, 3])
  })
})
