import { describe, expect, test, vi } from 'vitest'
import { settle, type FakeShell } from '../testing/fakeShell'
import { useFakeShell } from '../testing/hooks'
import { setAuthValue } from '../api/tokens'
import { CACHE_FILE_LIMIT, PREFETCH_KEEP_MS, SMALL_CACHE_FILE_LIMIT, changeJsonFile, loadJsonFile, loadJsonList, prefetchJsonFile, prefetchedJsonFile, queryJsonFile, saveJsonFile, updateJsonFile, type JsonQuery } from './jsonFiles'
import { applyLocalStorage, restoreLocalStorage, setStoredItem } from './localStorage'
import { downloadFile, downloadFileWithRetry, getAppDataDir, updateRichPresence } from './commands'
import { loadWallpaper } from './services'
import { isNumber, isRecord } from '../shared/records'

let shell: FakeShell
const mirror = () => JSON.parse(shell.cache.get('local-storage.json') ?? 'null')

useFakeShell({ clearLocalStorage: true }, (fresh) => (shell = fresh))

describe('JSON files', () => {
  // One parsed copy a run: reads, questions and changes after the first read
  // never read the file again, even when it changed on disk meanwhile.
  test('a file is read and parsed once a run, whatever is asked of it after', async () => {
    shell.cache.set('list.json', '[{"id":1}]')
    const reads = () => shell.calls.filter((call) => call.command === 'read_json').length
    const parse = vi.spyOn(JSON, 'parse')
    const parsesOfFile = () => parse.mock.calls.filter(([text]) => text === '[{"id":1}]').length
    expect(await loadJsonFile('list.json')).toEqual([{ id: 1 }])
    shell.cache.set('list.json', '[{"id":9}]')
    expect(await loadJsonList('list.json', isRecord)).toEqual([{ id: 1 }])
    expect(await queryJsonFile('list.json', { kind: 'find', keys: ['id'], values: [1] })).toEqual({ id: 1 })
    await changeJsonFile('list.json', { kind: 'putLast', keys: ['id'], record: { id: 2 } })
    expect(await loadJsonFile('list.json')).toEqual([{ id: 1 }, { id: 2 }])
    expect(reads()).toBe(1)
    expect(parsesOfFile()).toBe(1)
    // A value handed out is the caller's own: changing it leaves the copy as it was.
    const taken = await loadJsonFile<{ id: number }[]>('list.json')
    taken.push({ id: 3 })
    expect(await loadJsonFile('list.json')).toEqual([{ id: 1 }, { id: 2 }])
    // A file first written whole is never read.
    await saveJsonFile('fresh.json', [5])
    expect(await loadJsonFile('fresh.json')).toEqual([5])
    expect(shell.calls.some((call) => call.command === 'read_json' && (call.args as { filename: string }).filename === 'fresh.json')).toBe(false)
  })

  // An answer asked for ahead is there for the page's first render once it
  // came; a change of the file ends it, and so does its time.
  test('an answer asked for ahead is kept until the file changes or its time is up', async () => {
    const now = vi.spyOn(Date, 'now').mockReturnValue(1_000)
    const first: JsonQuery = { kind: 'find', keys: ['id'], values: [1] }
    shell.cache.set('list.json', '[{"id":1,"v":"a"}]')
    const answered = prefetchJsonFile('list.json', first)
    expect(prefetchedJsonFile('list.json', first)).toBeUndefined()
    await answered
    expect(prefetchedJsonFile('list.json', first)).toEqual({ value: { id: 1, v: 'a' } })
    expect(prefetchedJsonFile('list.json', { kind: 'find', keys: ['id'], values: [2] })).toBeUndefined()
    await changeJsonFile('list.json', { kind: 'putLast', keys: ['id'], record: { id: 1, v: 'b' } })
    expect(prefetchedJsonFile('list.json', first)).toBeUndefined()
    await prefetchJsonFile('list.json', first)
    expect(prefetchedJsonFile('list.json', first)).toEqual({ value: { id: 1, v: 'b' } })
    now.mockReturnValue(1_000 + PREFETCH_KEEP_MS + 1)
    expect(prefetchedJsonFile('list.json', first)).toBeUndefined()
    // A missing file answers, with nothing in it.
    await prefetchJsonFile('none.json', first)
    expect(prefetchedJsonFile('none.json', first)).toEqual({ value: undefined })
  })

  // The steps already queued read the file themselves: the read ahead waits
  // for them, so they must not wait for it.
  test('updates and reads queued before a read ahead still run, and it sees what they wrote', async () => {
    shell.cache.set('q.json', '[1]')
    const steps = [updateJsonFile<number[]>('q.json', [], (list) => [...list, 2]), loadJsonList('q.json', isNumber)]
    void prefetchJsonFile('q.json')
    expect(await Promise.all(steps)).toEqual([[1, 2], [1, 2]])
    expect(await loadJsonFile('q.json')).toEqual([1, 2])
  })

  test('an update that hands back the value it was given writes nothing', async () => {
    shell.cache.set('same.json', '[1]')
    expect(await updateJsonFile<number[]>('same.json', [], (list) => list)).toEqual([1])
    expect(shell.calls.filter((call) => call.command === 'write_json')).toEqual([])
    expect(shell.cache.get('same.json')).toBe('[1]')
  })

  test('save writes JSON indented by 2 and load parses it back', async () => {
    await saveJsonFile('a.json', { x: [1] })
    expect(shell.cache.get('a.json')).toBe('{\n  "x": [\n    1\n  ]\n}')
    expect(await loadJsonFile('a.json')).toEqual({ x: [1] })
  })

  test.each<[string, string | undefined, unknown[][]]>([
    ['a missing file', undefined, []],
    ['a broken file', '{"x":', [['Ошибка загрузки:', expect.stringContaining('JSON')]]],
  ])('load of %s fails with "null"', async (_name, text, logged) => {
    const errors = vi.spyOn(console, 'error').mockImplementation(() => {})
    if (text !== undefined) shell.cache.set('b.json', text)
    await expect(loadJsonFile('b.json')).rejects.toThrow('null')
    expect(errors.mock.calls).toEqual(logged)
  })

  // Valid JSON padded with blanks to the length given.
  const padded = (length: number) => '[1]'.padEnd(length, ' ')
  test.each([
    ['home_0.json', SMALL_CACHE_FILE_LIMIT, true],
    ['home_0.json', SMALL_CACHE_FILE_LIMIT + 1, false],
    ['home_4.json', SMALL_CACHE_FILE_LIMIT + 1, false],
    ['userinfo.json', SMALL_CACHE_FILE_LIMIT + 1, false],
    ['my_folders.json', SMALL_CACHE_FILE_LIMIT + 1, false],
    ['animes.json', SMALL_CACHE_FILE_LIMIT + 1, true],
    ['animes.json', CACHE_FILE_LIMIT, true],
    ['animes.json', CACHE_FILE_LIMIT + 1, false],
    ['users.json', CACHE_FILE_LIMIT + 1, false],
    ['frags.json', CACHE_FILE_LIMIT + 1, false],
    ['local-storage.json', CACHE_FILE_LIMIT + 1, false],
  ])('%s of %i characters is taken: %s', async (name, length, taken) => {
    const errors = vi.spyOn(console, 'error').mockImplementation(() => {})
    shell.cache.set(name, padded(length))
    if (taken) {
      expect(await loadJsonFile(name)).toEqual([1])
    } else {
      await expect(loadJsonFile(name)).rejects.toThrow('null')
      const limit = length > CACHE_FILE_LIMIT ? CACHE_FILE_LIMIT : SMALL_CACHE_FILE_LIMIT
      expect(errors.mock.calls).toEqual([['Ошибка загрузки:', `cache file too large: ${length} characters, at most ${limit}`]])
      expect(shell.cache.get(name)).toHaveLength(length)
    }
  })

  test('a failing write never reaches the caller and is logged without the data', async () => {
    const errors = vi.spyOn(console, 'error').mockImplementation(() => {})
    shell.answers.write_json = () => {
      throw 'Отказано в доступе'
    }
    await expect(saveJsonFile('a.json', { secret: 'tok' })).resolves.toBeUndefined()
    expect(errors.mock.calls).toEqual([['Ошибка сохранения:', 'Отказано в доступе']])
  })

  test('concurrent updates of one file keep every record', async () => {
    // The read takes its text at once and answers late, so without ordering
    // every update would read the file before any write lands.
    const read = shell.answers.read_json
    shell.answers.read_json = async (args) => {
      let text: unknown
      let failure: unknown
      try {
        text = read(args)
      } catch (error) {
        failure = error
      }
      await new Promise((done) => setTimeout(done, 5))
      if (failure !== undefined) throw failure
      return text
    }
    const adds = [1, 2, 3, 4].map((n) => updateJsonFile<number[]>('list.json', [], (list) => [...list, n]))
    await Promise.all(adds)
    expect(JSON.parse(shell.cache.get('list.json')!)).toEqual([1, 2, 3, 4])
  })

  test('a failing update does not stall the next one', async () => {
    const failing = updateJsonFile('q.json', [], () => {
      throw new Error('boom')
    })
    await expect(failing).rejects.toThrow('boom')
    await expect(updateJsonFile<number[]>('q.json', [], (list) => [...list, 1])).resolves.toEqual([1])
  })
})

describe('local-storage mirror', () => {
  test('a mirrored write copies every entry but the token entries', async () => {
    localStorage.setItem('theme', 'light')
    setAuthValue('access', 'A', 100)
    setAuthValue('refresh', 'R', 100)
    setAuthValue('refreshTime', '1', 100)
    setStoredItem('volume', '40')
    await settle()
    expect(mirror()).toEqual({ theme: 'light', volume: '40' })
    expect(localStorage.getItem('accessauth_token')).toMatch(/^A:\d+$/)
  })

  test('a direct write reaches the file only with the next mirrored write', async () => {
    setStoredItem('volume', '40')
    await settle()
    localStorage.setItem('theme', 'light')
    await settle()
    expect(mirror()).toEqual({ volume: '40' })
    setStoredItem('skipTime', '90')
    await settle()
    expect(mirror()).toEqual({ volume: '40', theme: 'light', skipTime: '90' })
  })

  test.each<[string, string | undefined, Record<string, string>, unknown[][]?]>([
    ['a missing file', undefined, { volume: '10', theme: 'dark' }],
    ['a broken file', '{"volume": ', { volume: '10', theme: 'dark' }, [['Ошибка загрузки:', expect.stringContaining('JSON')]]],
    ['a file that is not an object', '[1,2]', { volume: '10', theme: 'dark' }],
    [
      'a file past its size limit',
      '{"volume":"55"}'.padEnd(CACHE_FILE_LIMIT + 1, ' '),
      { volume: '10', theme: 'dark' },
      [['Ошибка загрузки:', `cache file too large: ${CACHE_FILE_LIMIT + 1} characters, at most ${CACHE_FILE_LIMIT}`]],
    ],
    ['a valid file', '{"volume":"55","saved_player":"kodik"}', { volume: '55', theme: 'dark', saved_player: 'kodik' }],
    // An entry that is no text is missing: it neither replaces a value nor becomes "null" or "[object Object]".
    ['entries of the wrong type', '{"fav_trans":null,"volume":{},"theme":7,"skipTime":["90"],"saved_player":"kodik"}', { volume: '10', theme: 'dark', saved_player: 'kodik' }],
  ])('restore from %s', async (_name, text, expected, logged = []) => {
    const errors = vi.spyOn(console, 'error').mockImplementation(() => {})
    localStorage.setItem('volume', '10')
    localStorage.setItem('theme', 'dark')
    if (text !== undefined) shell.cache.set('local-storage.json', text)
    await restoreLocalStorage()
    const entries = Object.fromEntries(Object.keys(localStorage).map((k) => [k, localStorage.getItem(k)]))
    expect(entries).toEqual(expected)
    expect(errors.mock.calls).toEqual(logged)
  })

  test('an old file with token entries restores them, and the next write drops them from the file', async () => {
    shell.cache.set('local-storage.json', JSON.stringify({ refreshauth_token: 'R:9999999999', volume: '5' }))
    await restoreLocalStorage()
    expect(localStorage.getItem('refreshauth_token')).toBe('R:9999999999')
    setStoredItem('volume', '6')
    await settle()
    expect(mirror()).toEqual({ volume: '6' })
  })

  test('a write after local storage was lost keeps every entry the file holds', async () => {
    shell.cache.set('local-storage.json', JSON.stringify({ volume: '5', saved_player: 'kodik', refreshauth_token: 'R:1' }))
    setAuthValue('access', 'A', 100)
    await settle()
    expect(mirror()).toEqual({ volume: '5', saved_player: 'kodik' })
    setStoredItem('volume', '7')
    await settle()
    expect(mirror()).toEqual({ volume: '7', saved_player: 'kodik' })
  })

  test('entries of the wrong type in the file are dropped by the next write', async () => {
    shell.cache.set('local-storage.json', JSON.stringify({ fav_trans: null, volume: {}, skipTime: 12, saved_player: 'kodik' }))
    setStoredItem('theme', 'light')
    await settle()
    expect(mirror()).toEqual({ theme: 'light', saved_player: 'kodik' })
  })

  test('a value that does not read back is reported, and the file still keeps its entries', async () => {
    shell.cache.set('local-storage.json', JSON.stringify({ skipTime: '90' }))
    const setItem = vi.spyOn(Storage.prototype, 'setItem').mockImplementation(() => {})
    expect(setStoredItem('volume', '7')).toBe(false)
    setItem.mockRestore()
    expect(setStoredItem('volume', '8')).toBe(true)
    await settle()
    expect(mirror()).toEqual({ skipTime: '90', volume: '8' })
  })

  test('applying no object writes nothing and does not throw', () => {
    const errors = vi.spyOn(console, 'error').mockImplementation(() => {})
    expect(() => applyLocalStorage(undefined)).not.toThrow()
    expect(localStorage.length).toBe(0)
    expect(errors.mock.calls).toEqual([['Ошибка восстановления настроек:', 'no settings object']])
  })
})

describe('command wrappers', () => {
  test('a failing download gives -1 and a failing folder query the empty text', async () => {
    const errors = vi.spyOn(console, 'error').mockImplementation(() => {})
    shell.answers.download_file_from_url = () => {
      throw 'Ошибка HTTP: 404'
    }
    shell.answers.get_appdata_dir = () => {
      throw 'Не удалось получить appdata directory: нет HOME'
    }
    expect(await downloadFile('https://x.test/a.ts', 'frags', 'a.ts')).toBe(-1)
    expect(await getAppDataDir()).toBe('')
    expect(errors.mock.calls).toEqual([
      ['download_file error', 'Ошибка HTTP: 404'],
      ['download_file error', 'Не удалось получить appdata directory: нет HOME'],
    ])
  })

  test('the retrying download waits 61 s between failures and returns the first size', async () => {
    const errors = vi.spyOn(console, 'error').mockImplementation(() => {})
    let calls = 0
    shell.answers.download_file_from_url = () => {
      if (++calls < 3) throw 'Ошибка запроса: нет сети'
      return 1.5
    }
    const waits: number[] = []
    const size = await downloadFileWithRetry('u', 'frags', 'f', async (ms) => {
      waits.push(ms)
    })
    expect(size).toBe(1.5)
    expect(waits).toEqual([61_000, 61_000])
    expect(errors.mock.calls).toEqual(Array(2).fill(['download_file error', 'Ошибка запроса: нет сети']))
  })

  test('a retry loop asked to stop after a wait makes no further attempt', async () => {
    const errors = vi.spyOn(console, 'error').mockImplementation(() => {})
    let attempts = 0
    shell.answers.download_file_from_url = () => {
      attempts++
      throw 'Ошибка HTTP: 503'
    }
    let stop = false
    const size = await downloadFileWithRetry('u', 'frags', 'f', async () => {
      if (attempts === 3) stop = true
    }, () => stop)
    expect(size).toBe(-1)
    expect(attempts).toBe(3)
    expect(errors.mock.calls).toEqual(Array(3).fill(['download_file error', 'Ошибка HTTP: 503']))
  })

  test.each([
    [undefined, true],
    ['', true],
    ['1', true],
    ['true', false],
  ])('presence with the disabled flag %s is sent: %s', async (flag, sent) => {
    shell.answers.update_rich_presence = () => null
    if (flag !== undefined) localStorage.setItem('discord_rich_presence_disabled', flag)
    await updateRichPresence('Смотрит', 'эп. 1')
    const call = shell.calls.find((c) => c.command === 'update_rich_presence')
    expect(call !== undefined).toBe(sent)
    if (sent) expect(call!.args).toEqual({ details: 'Смотрит', stateText: 'эп. 1', largeImage: 'your_image_key' })
  })

  test('a presence failing or sent the same way again is logged once, each change of outcome once more', async () => {
    const errors = vi.spyOn(console, 'error').mockImplementation(() => {})
    const logs = vi.spyOn(console, 'log').mockImplementation(() => {})
    let answer = (): unknown => {
      throw 'Discord RPC client is not initialized'
    }
    shell.answers.update_rich_presence = () => answer()
    for (let i = 0; i < 3; i++) await updateRichPresence('Смотрит', `эп. ${i}`)
    answer = () => null
    for (let i = 0; i < 2; i++) await updateRichPresence('Смотрит', `эп. ${i}`)
    answer = () => {
      throw 'Discord RPC client is not initialized'
    }
    await updateRichPresence('Смотрит', 'эп. 1')
    expect(shell.calls.filter((c) => c.command === 'update_rich_presence')).toHaveLength(6)
    expect(errors.mock.calls).toEqual([
      ['Ошибка обновления Rich Presence:', 'Discord RPC client is not initialized'],
      ['Ошибка обновления Rich Presence:', 'Discord RPC client is not initialized'],
    ])
    expect(logs.mock.calls.filter((c) => c[0] === 'Rich Presence:')).toEqual([['Rich Presence:', null]])
  })
})

describe('wallpaper', () => {
  test('a picture gives an object address of its bytes; an empty or missing file gives none', async () => {
    let bytes: number[] | undefined = [0x89, 0x50, 0x4e, 0x47]
    shell.answers['plugin:fs|read_file'] = (args) => {
      expect(args).toEqual({ path: 'wallpaper', options: { baseDir: 'AppConfig' } })
      if (bytes === undefined) throw 'Нет такого файла'
      return bytes
    }
    const address = await loadWallpaper()
    expect(address).toMatch(/^blob:/)
    const revoke = vi.spyOn(URL, 'revokeObjectURL')
    bytes = []
    await expect(loadWallpaper()).rejects.toThrow('no wallpaper')
    expect(revoke).toHaveBeenCalledWith(address)
    bytes = undefined
    await expect(loadWallpaper()).rejects.toBeDefined()
  })
})
