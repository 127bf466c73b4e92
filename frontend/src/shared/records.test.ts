import { describe, expect, test } from 'vitest'
import {
  answerListOf,
  isAnime,
  isAnimeId,
  isDownloadedEpisode,
  isDownloadTask,
  isEpisode,
  isEpisodeSave,
  isFolder,
  isFragRecord,
  isRecentSearch,
  isUser,
  isVideoSource,
  listOf,
  type Shape,
} from './records'

// What a hand-edited file or a broken server puts between good records.
const STRAY = [null, 5, 'x', true, [], [{ id: 1 }], {}]

const task = { title: 't', src: 's', anime_id: 1, episode: 2, translation: 'tr', quality: 720, fragsDone: 0, fragsAll: 3 }

describe('record shapes', () => {
  test.each<[string, Shape<unknown>, unknown[], unknown[]]>([
    ['Anime', isAnime, [{ id: 1 }, { id: 2, titles: { russian: 'Т' } }], [{ id: '1' }, { id: 1.5 }, { id: 1, titles: null }, { id: 1, titles: { russian: {} } }]],
    ['User', isUser, [{ id: 'a-b', username: 'u' }], [{ id: 'a-b' }, { username: 'u' }, { id: 1, username: 'u' }]],
    ['Folder', isFolder, [{ title: 'f' }, { title: '', createdDate: 'd' }], [{ title: 1 }, { createdDate: 'd' }]],
    ['EpisodeSave', isEpisodeSave, [{ episode: { number: 1 } }], [{ episode: null }, { episode: 1 }, { anime_id: 1 }]],
    ['Episode', isEpisode, [{ number: 1 }, { number: 2, translations: [] }], [{ number: '1' }, { number: 1, translations: {} }]],
    ['VideoSource', isVideoSource, [{ quality: 720, src: 'https://h/a' }], [{ quality: '720', src: 's' }, { quality: 720 }]],
    ['DownloadTask', isDownloadTask, [task, { ...task, done: true }], [{ ...task, fragsAll: '3' }, { ...task, title: null }]],
    ['DownloadedEpisode', isDownloadedEpisode, [{ anime_id: 1, episode: 2, translation: 't', quality: 720 }], [{ anime_id: 1, episode: 2, translation: 't', quality: 720, title: 5 }]],
    ['FragRecord', isFragRecord, [{ server: 's', local: 'l', epTitle: 'e' }], [{ server: 's', local: 'l' }]],
    ['RecentSearch', isRecentSearch, [{ anime_id: 1, title: 't', pic: 'p' }], [{ anime_id: Infinity, title: 't', pic: 'p' }]],
  ])('%s: a list keeps the records of its shape, in order', (_name, shape, good, bad) => {
    const mixed = [...STRAY, good[0], ...bad, ...good.slice(1)]
    expect(listOf(mixed, shape)).toEqual(good)
    expect(answerListOf(mixed, shape, 'answer')).toEqual(good)
  })

  test('title ids are whole numbers or texts', () => {
    expect(listOf([1, null, '7', '', 1.5, {}, [], true], isAnimeId)).toEqual([1, '7'])
  })

  test.each([null, undefined, {}, 'x', 5, { length: 1, 0: { id: 1 } }])('%j is no list: a file reads as empty, an answer fails', (value) => {
    expect(listOf(value, isAnime)).toEqual([])
    expect(() => answerListOf(value, isAnime, 'anime/ids')).toThrow('anime/ids: list expected')
  })
})
