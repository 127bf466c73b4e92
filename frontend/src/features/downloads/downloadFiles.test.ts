import { describe, expect, test, vi } from 'vitest'
import type { FakeShell } from '../../testing/fakeShell'
import { settle } from '../../testing/fakeShell'
import { useFakeShell } from '../../testing/hooks'
import type { DownloadedEpisode } from '../../shared/types'
import {
  addDownloadedEpisode,
  fragServer,
  loadDownloadedEpisodes,
  loadDownloadTasks,
  loadFragRecords,
  removeDownloadedEpisode,
  removeFragRecords,
  saveDownloadTasks,
  saveFragRecord,
  sha256Hex,
} from './downloadFiles'

let shell: FakeShell
useFakeShell({}, (fresh) => (shell = fresh))

const file = (name: string) => JSON.parse(shell.cache.get(name) ?? 'null')
const episode = (title: string, n = 1): DownloadedEpisode => ({ anime_id: 7, episode: n, translation: 'T', quality: 720, title })

// Reads answer late, so updates that were not ordered would all read the
// file before any of them wrote it.
function slowReads() {
  const read = shell.answers.read_json
  shell.answers.read_json = async (args) => {
    const text = (() => {
      try {
        return { ok: read(args) }
      } catch (error) {
        return { error }
      }
    })()
    await new Promise((done) => setTimeout(done, 3))
    if ('error' in text) throw text.error
    return text.ok
  }
}

describe('sha256Hex', () => {
  test.each([
    ['', 'e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855'],
    ['abc', 'ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad'],
    [
      'abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq',
      '248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1',
    ],
    // UTF-8 bytes of Cyrillic text, not UTF-16 code units
    ['эп.', '666fba4be897bceabca58e40c6de4d07aa0a2d4f9e1f2b5f14bb8e2bc377610c'],
  ])('%j', async (text, digest) => {
    expect(await sha256Hex(text)).toBe(digest)
  })

  test('a lone surrogate is hashed as the replacement character, never thrown', async () => {
    expect(await sha256Hex('a\uD800b')).toBe(await sha256Hex('a\uFFFDb'))
  })
})

describe('fragServer', () => {
  test.each([
    ['https://cdn.test/a/b/c.ts', 'a/b/c.ts'],
    ['https://cdn.test/a/b/c.ts?token=1&x=/y', 'a/b/c.ts'],
    ['https://cdn.test:8443/seg.ts', 'seg.ts'],
    ['https://cdn.test', ''],
    ['https://cdn.test/', ''],
    ['https://cdn.test/a//b.ts', 'a//b.ts'],
    ['https://cdn.test/x.ts\r', 'x.ts\r'],
    ['not an address', ''],
  ])('%j gives %j', (address, server) => {
    expect(fragServer(address)).toBe(server)
  })
})

describe('list files', () => {
  const brokenLine = ['Ошибка загрузки:', expect.stringContaining('JSON')]
  test.each<[string, string | undefined, unknown[][]]>([
    ['missing', undefined, []],
    ['broken JSON', '[{', [brokenLine, brokenLine, brokenLine]],
    ['not a list', '{"title":"x"}', []],
  ])('a %s file reads as empty', async (_name, text, logged) => {
    const errors = vi.spyOn(console, 'error').mockImplementation(() => {})
    for (const name of ['download_tasks.json', 'downloaded_episodes.json', 'frags.json']) {
      if (text !== undefined) shell.cache.set(name, text)
    }
    expect(await loadDownloadTasks()).toEqual([])
    expect(await loadDownloadedEpisodes()).toEqual([])
    expect(await loadFragRecords()).toEqual([])
    expect(errors.mock.calls).toEqual(logged)
  })

  test('entries of the wrong shape are skipped by the readers', async () => {
    shell.cache.set('downloaded_episodes.json', JSON.stringify([null, 3, { anime_id: '7' }, episode('A'), []]))
    shell.cache.set('frags.json', JSON.stringify([{ server: 1 }, { server: 's', local: 'l', epTitle: 'A' }]))
    shell.cache.set('download_tasks.json', JSON.stringify([{ title: 'x' }]))
    expect(await loadDownloadedEpisodes()).toEqual([episode('A')])
    expect(await loadFragRecords()).toEqual([{ server: 's', local: 'l', epTitle: 'A' }])
    expect(await loadDownloadTasks()).toEqual([])
  })

  test('tasks are written whole and read back', async () => {
    const task = { title: 'A', src: 'https://s/a.m3u8', anime_id: 1, episode: 2, translation: 'T', quality: 720, fragsDone: 0, fragsAll: 999 }
    await saveDownloadTasks([task, { ...task, title: 'B', done: true }])
    expect(await loadDownloadTasks()).toEqual([task, { ...task, title: 'B', done: true }])
    expect(shell.cache.get('download_tasks.json')).toContain('\n  {')
  })

  test('a read waits for the writes of that file started before it', async () => {
    const write = shell.answers.write_json
    shell.answers.write_json = async (args) => {
      await new Promise((done) => setTimeout(done, 5))
      return write(args)
    }
    const task = { title: 'A', src: 's', anime_id: 1, episode: 2, translation: 'T', quality: 720, fragsDone: 3, fragsAll: 3, done: true }
    void saveDownloadTasks([task])
    expect(await loadDownloadTasks()).toEqual([task])
  })

  test('downloaded episodes: appended without a duplicate check, removed by title with every copy', async () => {
    await addDownloadedEpisode(episode('A'))
    await addDownloadedEpisode(episode('B', 2))
    await addDownloadedEpisode(episode('A'))
    expect((await loadDownloadedEpisodes()).map((e) => e.title)).toEqual(['A', 'B', 'A'])
    expect(await removeDownloadedEpisode({ title: 'A' })).toEqual([episode('B', 2)])
    expect(file('downloaded_episodes.json')).toEqual([episode('B', 2)])
  })

  test('an entry is stored with its fields in order and nothing else', async () => {
    await addDownloadedEpisode({ ...episode('A'), extra: 1 } as DownloadedEpisode)
    expect(Object.keys(file('downloaded_episodes.json')[0])).toEqual(['anime_id', 'episode', 'translation', 'quality', 'title'])
  })

  test('frag records: one per server, the last one kept; removal by local path', async () => {
    expect(await saveFragRecord('a/1.ts', '/d/frags/1.ts', 'A')).toEqual({ server: 'a/1.ts', local: '/d/frags/1.ts', epTitle: 'A' })
    await saveFragRecord('a/2.ts', '/d/frags/2.ts', 'A')
    await saveFragRecord('a/1.ts', '/d/frags/1.ts', 'B')
    expect(await loadFragRecords()).toEqual([
      { server: 'a/2.ts', local: '/d/frags/2.ts', epTitle: 'A' },
      { server: 'a/1.ts', local: '/d/frags/1.ts', epTitle: 'B' },
    ])
    await removeFragRecords([{ local: '/d/frags/1.ts' }, { local: '/elsewhere' }])
    expect(await loadFragRecords()).toEqual([{ server: 'a/2.ts', local: '/d/frags/2.ts', epTitle: 'A' }])
  })

  // A segment's record goes into the list's queue: the segment waits neither
  // for the first read of the list nor for its write.
  test('a stored segment waits for no read or write of the list', async () => {
    shell.cache.set('frags.json', JSON.stringify([{ server: 'old', local: 'o', epTitle: 'A' }]))
    const read = shell.answers.read_json
    let answer = () => {}
    shell.answers.read_json = (args) => new Promise((done) => (answer = () => done(read(args))))
    expect(await saveFragRecord('new', 'n', 'A')).toEqual({ server: 'new', local: 'n', epTitle: 'A' })
    expect(file('frags.json')).toEqual([{ server: 'old', local: 'o', epTitle: 'A' }])
    answer()
    await settle()
    expect(file('frags.json')).toEqual([{ server: 'old', local: 'o', epTitle: 'A' }, { server: 'new', local: 'n', epTitle: 'A' }])
  })

  test('changes keep entries they cannot read', async () => {
    shell.cache.set('frags.json', JSON.stringify(['junk', { server: 'x' }]))
    await saveFragRecord('a', 'l', 'A')
    // The record is written behind the segment.
    await settle()
    expect(file('frags.json')).toEqual(['junk', { server: 'x' }, { server: 'a', local: 'l', epTitle: 'A' }])
  })

  test('concurrent changes from several tasks keep every record', async () => {
    slowReads()
    await Promise.all([
      ...Array.from({ length: 6 }, (_, i) => saveFragRecord(`s/${i}.ts`, `/f/${i}.ts`, i % 2 ? 'A' : 'B')),
      addDownloadedEpisode(episode('A')),
      addDownloadedEpisode(episode('B')),
      removeFragRecords([{ local: '/f/0.ts' }]),
      saveFragRecord('s/1.ts', '/f/1.ts', 'C'),
    ])
    expect((await loadFragRecords()).map((r) => `${r.server}:${r.epTitle}`)).toEqual([
      's/2.ts:B',
      's/3.ts:A',
      's/4.ts:B',
      's/5.ts:A',
      's/1.ts:C',
    ])
    expect((await loadDownloadedEpisodes()).map((e) => e.title)).toEqual(['A', 'B'])
  })
})
