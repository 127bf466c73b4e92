import { describe, expect, test, vi } from 'vitest'
import type { FakeShell } from '../testing/fakeShell'
import { useFakeShell } from '../testing/hooks'
import { LARGE_COPY_IDLE_MS, LARGE_FILE_CHARS, LARGE_WRITE_MOST_MS, LARGE_WRITE_QUIET_MS, changeJsonFile, dropHeldJsonFiles, flushJsonFiles, loadJsonFile, queryJsonFile, saveJsonFile, updateJsonFile, type WorkerPort } from './jsonFiles'
import { JsonStore, applyChange, storeMessages, type JsonChange, type StoreRequest } from './jsonStore'

let shell: FakeShell
useFakeShell({}, (fresh) => (shell = fresh))

const writes = (file: string) =>
  shell.calls.filter((call) => call.command === 'write_json' && (call.args as { filename: string }).filename === file).map((call) => JSON.parse((call.args as { data: string }).data))

/** Holds each write_json until `release` lets the writes so far land. */
function gateWrites() {
  const write = shell.answers.write_json
  let open: (() => void)[] = []
  shell.answers.write_json = (args) =>
    new Promise((done) => {
      open.push(() => done(write(args)))
    })
  return () => {
    const now = open
    open = []
    for (const land of now) land()
  }
}

const flush = () => new Promise((done) => setTimeout(done, 0))

describe('changes of a list', () => {
  const anime = (id: number, title = 't') => ({ id, poster: 'p', titles: { russian: title } })
  test.each<[string, unknown, JsonChange, unknown]>([
    ['putLast replaces the record and puts it last', [{ id: 1 }, { id: 2 }], { kind: 'putLast', keys: ['id'], record: { id: 1, x: 1 } }, [{ id: 2 }, { id: 1, x: 1 }]],
    ['putLast matches on every key', [{ a: 1, b: 1 }, { a: 1, b: 2 }], { kind: 'putLast', keys: ['a', 'b'], record: { a: 1, b: 2, c: 0 } }, [{ a: 1, b: 1 }, { a: 1, b: 2, c: 0 }]],
    ['putLast on something that is no list starts one', { x: 1 }, { kind: 'putLast', keys: ['id'], record: { id: 1 } }, [{ id: 1 }]],
    ['putLast with a shape drops the entries without it', [anime(1), { id: 'broken' }, anime(2)], { kind: 'putLast', keys: ['id'], record: anime(3), shape: 'anime' }, [anime(1), anime(2), anime(3)]],
    ['addNew puts unknown records in front in their order', [anime(1)], { kind: 'addNew', key: 'id', records: [anime(3), anime(1, 'new'), anime(2), anime(3)], shape: 'anime' }, [anime(3), anime(2), anime(1)]],
    ['removeWhere drops every entry with one of the values', [{ l: 'a' }, { l: 'b' }, { l: 'a' }, { l: 'c' }], { kind: 'removeWhere', key: 'l', values: ['a', 'c'] }, [{ l: 'b' }]],
    ['set replaces whatever was there', [1], { kind: 'set', value: { y: 2 } }, { y: 2 }],
  ])('%s', (_name, current, change, expected) => {
    expect(applyChange(current, change)).toEqual(expected)
  })

  // A change that would leave the list as it is hands back the very value, so nothing is written.
  test.each<[string, unknown, JsonChange]>([
    ['putLast of the record already last', [{ id: 1 }, { id: 2, v: [1] }], { kind: 'putLast', keys: ['id'], record: { v: [1], id: 2 } }],
    ['addNew of known records only', [anime(1), anime(2)], { kind: 'addNew', key: 'id', records: [anime(2, 'other')], shape: 'anime' }],
    ['removeWhere of values no entry has', [{ l: 'a' }], { kind: 'removeWhere', key: 'l', values: ['z'] }],
  ])('%s changes nothing', (_name, current, change) => {
    expect(applyChange(current, change)).toBe(current)
  })
})

describe('files written behind', () => {
  // Calls of every kind on one file take effect in the order they were made,
  // although the read answers late and the writes land late.
  test('the order of the calls on one file holds', async () => {
    shell.cache.set('o.json', '[1]')
    const read = shell.answers.read_json
    shell.answers.read_json = async (args) => {
      await new Promise((done) => setTimeout(done, 5))
      return read(args)
    }
    const release = gateWrites()
    const seen: unknown[] = []
    const calls = [
      updateJsonFile<number[]>('o.json', [], (list) => [...list, 2]),
      loadJsonFile('o.json').then((value) => seen.push(value)),
      saveJsonFile('o.json', [7]),
      changeJsonFile('o.json', { kind: 'removeWhere', key: 'x', values: [1] }),
      updateJsonFile<number[]>('o.json', [], (list) => [...list, 8]),
      loadJsonFile('o.json').then((value) => seen.push(value)),
    ]
    await new Promise((done) => setTimeout(done, 20))
    for (let i = 0; i < 4; i++) {
      release()
      await flush()
    }
    await Promise.all(calls)
    expect(seen).toEqual([[1, 2], [7, 8]])
    expect(JSON.parse(shell.cache.get('o.json')!)).toEqual([7, 8])
  })

  // Changes made while a write is on its way join the next write: two writes
  // for five changes, and every caller waits for the write that holds its change.
  test('changes close together are one write', async () => {
    const release = gateWrites()
    const resolved: number[] = []
    const first = changeJsonFile('c.json', { kind: 'putLast', keys: ['n'], record: { n: 1 } }).then(() => resolved.push(1))
    await flush()
    const rest = [2, 3, 4, 5].map((n) => changeJsonFile('c.json', { kind: 'putLast', keys: ['n'], record: { n } }).then(() => resolved.push(n)))
    await flush()
    expect(writes('c.json')).toEqual([[{ n: 1 }]])
    release()
    await first
    expect(resolved).toEqual([1])
    await flush()
    release()
    await Promise.all(rest)
    expect(writes('c.json')).toEqual([[{ n: 1 }], [{ n: 1 }, { n: 2 }, { n: 3 }, { n: 4 }, { n: 5 }]])
    expect(shell.cache.get('c.json')).toBe(JSON.stringify([{ n: 1 }, { n: 2 }, { n: 3 }, { n: 4 }, { n: 5 }], null, 2))
  })

  // A change applied is waited for, a write is not, when the caller asks so.
  test('a caller may wait for its change alone, not for the write', async () => {
    const release = gateWrites()
    expect(await changeJsonFile('a.json', { kind: 'putLast', keys: ['n'], record: { n: 1 } }, 'applied')).toBe(true)
    expect(await queryJsonFile('a.json', { kind: 'whole' })).toEqual([{ n: 1 }])
    expect(shell.cache.has('a.json')).toBe(false)
    release()
    await flush()
    expect(JSON.parse(shell.cache.get('a.json')!)).toEqual([{ n: 1 }])
  })

  test('a failed write is reported, the caller goes on, and the next write carries the change', async () => {
    const errors = vi.spyOn(console, 'error').mockImplementation(() => {})
    let fail = true
    const write = shell.answers.write_json
    shell.answers.write_json = (args) => {
      if (fail) throw 'Нет места на диске'
      return write(args)
    }
    await expect(changeJsonFile('f.json', { kind: 'putLast', keys: ['n'], record: { n: 1 } })).resolves.toBe(true)
    expect(errors.mock.calls).toEqual([['Ошибка сохранения:', 'Нет места на диске']])
    expect(shell.cache.has('f.json')).toBe(false)
    fail = false
    await changeJsonFile('f.json', { kind: 'putLast', keys: ['n'], record: { n: 2 } })
    expect(JSON.parse(shell.cache.get('f.json')!)).toEqual([{ n: 1 }, { n: 2 }])
  })

  test.each<[string, string | undefined, unknown[][]]>([
    ['a missing file', undefined, []],
    ['a broken file', '[{"n":1},', [['Ошибка загрузки:', expect.stringContaining('JSON')]]],
    ['a file that is no list', '{"n":1}', []],
    ['an empty file', '', [['Ошибка загрузки:', expect.stringContaining('JSON')]]],
  ])('%s counts as empty', async (_name, text, logged) => {
    const errors = vi.spyOn(console, 'error').mockImplementation(() => {})
    if (text !== undefined) shell.cache.set('e.json', text)
    expect(await queryJsonFile('e.json', { kind: 'find', keys: ['n'], values: [1] })).toBeUndefined()
    await changeJsonFile('e.json', { kind: 'putLast', keys: ['n'], record: { n: 2 } })
    expect(JSON.parse(shell.cache.get('e.json')!)).toEqual([{ n: 2 }])
    expect(errors.mock.calls).toEqual(logged)
  })
})

describe('large files', () => {
  // A port that runs the store as a worker would, away from the test's own
  // calls: each message answered in a task of its own.
  // `failAfterPieces`: the worker dies once it posted that many pieces of a text.
  function fakeWorker({ failAfterPieces = Infinity } = {}) {
    const store = new JsonStore()
    let inWorker = false
    let piecesPosted = 0
    const port: WorkerPort & { messages: number; pieces: string[][] } = {
      messages: 0,
      pieces: [],
      onmessage: null,
      onerror: null,
      postMessage(message) {
        port.messages++
        // A task of its own, which faked timers leave alone.
        void Promise.resolve().then(() => {
          const { id, request } = message as { id: number; request: StoreRequest }
          inWorker = true
          const replies = storeMessages(store, id, structuredClone(request))
          inWorker = false
          if (request.kind === 'text') port.pieces.push([])
          for (const reply of replies) {
            if ('piece' in reply) {
              if (piecesPosted++ === failAfterPieces) return port.onerror?.(new Event('error') as ErrorEvent)
              port.pieces.at(-1)!.push(reply.piece)
            }
            port.onmessage?.({ data: structuredClone(reply) } as MessageEvent)
          }
        })
      },
      terminate() {},
    }
    return { port, inWorker: () => inWorker }
  }

  test('a large file is parsed, changed and written as text by the worker, never by the page', async () => {
    vi.useFakeTimers()
    const worker = fakeWorker()
    dropHeldJsonFiles(() => worker.port)
    const big = Array.from({ length: 3000 }, (_, id) => ({ anime_id: id, episodes: [{ ID: id, number: 1, title: 'x'.repeat(40) }] }))
    const text = JSON.stringify(big, null, 2)
    expect(text.length).toBeGreaterThan(LARGE_FILE_CHARS)
    shell.cache.set('episodes.json', text)
    // Texts of the file's size the page itself parsed or made.
    const pageWork: number[] = []
    const parse = JSON.parse
    const stringify = JSON.stringify
    const parseSpy = vi.spyOn(JSON, 'parse').mockImplementation((source, reviver) => {
      if (!worker.inWorker() && source.length > 1000) pageWork.push(source.length)
      return parse(source, reviver)
    })
    const stringifySpy = vi.spyOn(JSON, 'stringify').mockImplementation((...args: Parameters<typeof JSON.stringify>) => {
      const out = stringify(...args)
      if (!worker.inWorker() && typeof out === 'string' && out.length > 1000) pageWork.push(out.length)
      return out
    })
    const found = await queryJsonFile('episodes.json', { kind: 'find', keys: ['anime_id'], values: [7], shape: 'record' })
    expect(found).toEqual(big[7])
    await changeJsonFile('episodes.json', { kind: 'putLast', keys: ['anime_id'], record: { anime_id: 7, episodes: [] }, shape: 'record' }, 'applied')
    await vi.advanceTimersByTimeAsync(LARGE_WRITE_QUIET_MS)
    expect(pageWork).toEqual([])
    parseSpy.mockRestore()
    stringifySpy.mockRestore()
    const written = JSON.parse(shell.cache.get('episodes.json')!)
    expect(written).toHaveLength(3000)
    expect(written.at(-1)).toEqual({ anime_id: 7, episodes: [] })
    dropHeldJsonFiles(() => undefined)
    vi.useRealTimers()
  })

  // Each write of a large file crosses the bridge whole: changes that keep
  // coming (a segment stored every 3 s) share a write once they pause, and
  // wait no longer than the most.
  test('changes of a large file wait for a pause, never longer than the most', async () => {
    vi.useFakeTimers()
    dropHeldJsonFiles(() => fakeWorker().port)
    shell.cache.set('frags.json', JSON.stringify(Array.from({ length: 4000 }, (_, n) => ({ server: `s${n}`, local: 'l', epTitle: 't' }))))
    const written = () => writes('frags.json').length
    const store = (n: number) => changeJsonFile('frags.json', { kind: 'putLast', keys: ['server'], record: { server: `new${n}`, local: 'l', epTitle: 't' } }, 'applied')
    await store(0)
    await vi.advanceTimersByTimeAsync(LARGE_WRITE_QUIET_MS - 1)
    expect(written()).toBe(0)
    await vi.advanceTimersByTimeAsync(1)
    expect(written()).toBe(1)
    for (let n = 1; n * 3000 < LARGE_WRITE_MOST_MS + 3000; n++) {
      await store(n)
      await vi.advanceTimersByTimeAsync(3000)
    }
    expect(written()).toBe(2)
    expect(writes('frags.json')[1].slice(-5).map((record: { server: string }) => record.server)).toEqual(['new1', 'new2', 'new3', 'new4', 'new5'])
    dropHeldJsonFiles(() => undefined)
    vi.useRealTimers()
  })

  // A text longer than one piece of the shell's answer goes to the worker
  // piece by piece: the page never joins it or hands it over whole.
  test('a long file reaches the worker in pieces; past its limit it counts as missing; a failed worker leaves it to the page', async () => {
    const errors = vi.spyOn(console, 'error').mockImplementation(() => {})
    const long = JSON.stringify(Array.from({ length: 9000 }, (_, id) => ({ id, pad: 'p'.repeat(40) })), null, 2)
    expect(long.length).toBeGreaterThan(2 * 256 * 1024)
    const worker = fakeWorker()
    const posted: { kind: string; text?: string }[] = []
    const post = worker.port.postMessage
    worker.port.postMessage = (message) => {
      posted.push((message as { request: { kind: string; text?: string } }).request)
      post(message)
    }
    dropHeldJsonFiles(() => worker.port)
    shell.cache.set('episodes.json', long)
    expect(await queryJsonFile('episodes.json', { kind: 'find', keys: ['id'], values: [8999] })).toMatchObject({ id: 8999 })
    const kinds = posted.map((request) => request.kind)
    expect(kinds.filter((kind) => kind === 'piece').length).toBeGreaterThan(1)
    expect(kinds).not.toContain('load')
    expect(Math.max(...posted.map((request) => request.text?.length ?? 0))).toBeLessThanOrEqual(256 * 1024)

    shell.cache.set('frags.json', '"' + 'x'.repeat(16 * 1024 * 1024) + '"')
    expect(await queryJsonFile('frags.json', { kind: 'whole' })).toBeUndefined()
    expect(errors.mock.calls).toEqual([['Ошибка загрузки:', `cache file too large: ${16 * 1024 * 1024 + 2} characters, at most ${16 * 1024 * 1024}`]])

    const failing = fakeWorker()
    failing.port.postMessage = () => failing.port.onerror?.(new Event('error') as ErrorEvent)
    dropHeldJsonFiles(() => failing.port)
    shell.cache.set('users.json', long)
    expect(await queryJsonFile('users.json', { kind: 'find', keys: ['id'], values: [3] })).toMatchObject({ id: 3 })
    // The page kept none of the pieces it handed over: it read the file again.
    expect(shell.calls.filter((call) => call.command === 'read_json' && (call.args as { filename: string }).filename === 'users.json')).toHaveLength(2)
    expect(errors.mock.calls.slice(1)).toEqual([])
    dropHeldJsonFiles(() => undefined)
  })

  // A change held back for quiet must not be lost when the window closes.
  test('a flush writes at once what waits for quiet, and resolves once it is on disk', async () => {
    vi.useFakeTimers()
    dropHeldJsonFiles(() => fakeWorker().port)
    shell.cache.set('frags.json', JSON.stringify(Array.from({ length: 4000 }, (_, n) => ({ server: `s${n}`, local: 'l', epTitle: 't' }))))
    await changeJsonFile('frags.json', { kind: 'putLast', keys: ['server'], record: { server: 'last', local: 'l', epTitle: 't' } }, 'applied')
    expect(writes('frags.json')).toHaveLength(0)
    let flushed = false
    const flush = flushJsonFiles().then(() => (flushed = true))
    await vi.advanceTimersByTimeAsync(0)
    await flush
    expect(flushed).toBe(true)
    expect(writes('frags.json')).toHaveLength(1)
    expect(writes('frags.json')[0].at(-1)).toEqual({ server: 'last', local: 'l', epTitle: 't' })
    // Nothing waits any more: a second flush writes nothing.
    await flushJsonFiles()
    await vi.advanceTimersByTimeAsync(LARGE_WRITE_MOST_MS)
    expect(writes('frags.json')).toHaveLength(1)
    dropHeldJsonFiles(() => undefined)
    vi.useRealTimers()
  })

  test('a small file stays in the page, and a worker that fails leaves a large file to the page', async () => {
    const errors = vi.spyOn(console, 'error').mockImplementation(() => {})
    const worker = fakeWorker()
    dropHeldJsonFiles(() => worker.port)
    shell.cache.set('small.json', '[1]')
    expect(await loadJsonFile('small.json')).toEqual([1])
    expect(worker.port.messages).toBe(0)
    dropHeldJsonFiles(() => {
      throw new Error('no workers here')
    })
    shell.cache.set('big.json', JSON.stringify(['y'.repeat(LARGE_FILE_CHARS)]))
    expect(await loadJsonFile('big.json')).toEqual(['y'.repeat(LARGE_FILE_CHARS)])
    expect(errors.mock.calls).toEqual([['Ошибка загрузки:', 'no workers here']])
    dropHeldJsonFiles(() => undefined)
  })

  // A file that was small at its read and grew large moves to the worker at
  // its first large write: the page makes its text that once, never again.
  test('a file that grows large in the page moves to the worker', async () => {
    vi.useFakeTimers()
    const worker = fakeWorker()
    dropHeldJsonFiles(() => worker.port)
    const big = (n: number) => ({ anime_id: n, episodes: 'e'.repeat(LARGE_FILE_CHARS) })
    await changeJsonFile('episodes.json', { kind: 'putLast', keys: ['anime_id'], record: big(1) })
    // The text's one piece and its load.
    expect(worker.port.messages).toBe(2)
    await changeJsonFile('episodes.json', { kind: 'putLast', keys: ['anime_id'], record: big(2) }, 'applied')
    expect(await queryJsonFile('episodes.json', { kind: 'find', keys: ['anime_id'], values: [1] })).toEqual(big(1))
    expect(worker.port.messages).toBe(4)
    await vi.advanceTimersByTimeAsync(LARGE_WRITE_QUIET_MS)
    expect(writes('episodes.json').map((list: unknown[]) => list.length)).toEqual([1, 2])
    dropHeldJsonFiles(() => undefined)
    vi.useRealTimers()
  })

  // A worker that dies takes its copies with it: what is asked of them then
  // answers at once as a file that cannot be read, and changes report the loss.
  test('a worker that fails later leaves no call waiting', async () => {
    const errors = vi.spyOn(console, 'error').mockImplementation(() => {})
    const worker = fakeWorker()
    dropHeldJsonFiles(() => worker.port)
    shell.cache.set('big.json', JSON.stringify([{ id: 1, pad: 'y'.repeat(LARGE_FILE_CHARS) }]))
    expect(await queryJsonFile('big.json', { kind: 'find', keys: ['id'], values: [1] })).toMatchObject({ id: 1 })
    worker.port.onerror?.(new Event('error') as ErrorEvent)
    expect(await queryJsonFile('big.json', { kind: 'find', keys: ['id'], values: [1] })).toBeUndefined()
    await expect(loadJsonFile('big.json')).rejects.toThrow('null')
    expect(await changeJsonFile('big.json', { kind: 'putLast', keys: ['id'], record: { id: 2 } })).toBe(false)
    expect(errors.mock.calls).toEqual([
      ['Ошибка загрузки:', 'cache worker failed'],
      ['Ошибка сохранения:', 'cache worker failed'],
    ])
    dropHeldJsonFiles(() => undefined)
  })

  // The worker hands the page a large file's text one message a piece, cut as
  // the bridge cuts it, and the page hands those very pieces to the shell.
  test('a large file goes to the shell in the pieces the worker posted, in order, unjoined, no pair cut', async () => {
    vi.useFakeTimers()
    const worker = fakeWorker()
    dropHeldJsonFiles(() => worker.port)
    // The indented text starts `[\n  "`: the pair's first half lands last in the first piece's room.
    const PIECE = 1 << 18
    const value = ['x'.repeat(PIECE - 6) + '\ud83d\ude00' + 'y'.repeat(PIECE + 10)]
    const text = JSON.stringify(value, null, 2)
    expect(text.charCodeAt(PIECE - 1)).toBe(0xd83d)
    // Held by the worker from its read on.
    shell.cache.set('long.json', JSON.stringify(['z'.repeat(LARGE_FILE_CHARS)]))
    await queryJsonFile('long.json', { kind: 'find', keys: [], values: [] })
    await changeJsonFile('long.json', { kind: 'set', value }, 'applied')
    await vi.advanceTimersByTimeAsync(LARGE_WRITE_QUIET_MS)
    const sent = shell.calls.filter((call) => call.command === 'write_json').at(-1)!.pieces!.data
    const posted = worker.port.pieces.at(-1)!
    expect(sent.length === posted.length && sent.every((piece, k) => piece === posted[k])).toBe(true)
    expect(sent.map((piece) => piece.length)).toEqual([PIECE - 1, PIECE, text.length - 2 * PIECE + 1])
    expect(sent[1].startsWith('\ud83d\ude00')).toBe(true)
    expect(shell.cache.get('long.json') === text).toBe(true)
    dropHeldJsonFiles(() => undefined)
    vi.useRealTimers()
  })

  // Nothing is ever written half: a worker that dies mid-text writes nothing;
  // a write the shell refused (a piece refused ends the call) leaves the change
  // in the copy for the next write.
  test('a write that fails mid-text writes nothing and is logged; a refused one is carried by the next write', async () => {
    vi.useFakeTimers()
    const errors = vi.spyOn(console, 'error').mockImplementation(() => {})
    const records = (n: number) => Array.from({ length: n }, (_, id) => ({ id, pad: 'p'.repeat(100) }))
    const before = JSON.stringify(records(6000), null, 2)
    shell.cache.set('big.json', before)
    dropHeldJsonFiles(() => fakeWorker({ failAfterPieces: 1 }).port)
    await changeJsonFile('big.json', { kind: 'putLast', keys: ['id'], record: { id: 'new' } }, 'applied')
    await vi.advanceTimersByTimeAsync(LARGE_WRITE_QUIET_MS)
    expect(writes('big.json')).toEqual([])
    expect(shell.cache.get('big.json')).toBe(before)
    expect(errors.mock.calls).toEqual([['Ошибка сохранения:', 'cache worker failed']])

    dropHeldJsonFiles(() => fakeWorker().port)
    const write = shell.answers.write_json
    shell.answers.write_json = () => {
      shell.answers.write_json = write
      throw 'the call ended without an answer'
    }
    await changeJsonFile('big.json', { kind: 'putLast', keys: ['id'], record: { id: 'a' } }, 'applied')
    await vi.advanceTimersByTimeAsync(LARGE_WRITE_QUIET_MS)
    expect(shell.cache.get('big.json')).toBe(before)
    await changeJsonFile('big.json', { kind: 'putLast', keys: ['id'], record: { id: 'b' } }, 'applied')
    await vi.advanceTimersByTimeAsync(LARGE_WRITE_QUIET_MS)
    expect(JSON.parse(shell.cache.get('big.json')!).slice(-2)).toEqual([{ id: 'a' }, { id: 'b' }])
    expect(errors.mock.calls.slice(1)).toEqual([['Ошибка сохранения:', 'the call ended without an answer']])
    dropHeldJsonFiles(() => undefined)
    vi.useRealTimers()
  })
})

describe('large copies let go', () => {
  // The worker's own store, as a port that counts what it was asked and whether it was ended.
  function countingWorker() {
    const store = new JsonStore()
    const asked: string[] = []
    const port: WorkerPort & { ended: number } = {
      ended: 0,
      onmessage: null,
      onerror: null,
      postMessage(message) {
        const { id, request } = message as { id: number; request: Parameters<JsonStore['handle']>[0] }
        asked.push(`${request.kind} ${request.file}`)
        void Promise.resolve().then(() => {
          for (const reply of storeMessages(store, id, structuredClone(request))) port.onmessage?.({ data: structuredClone(reply) } as MessageEvent)
        })
      },
      terminate() {
        port.ended++
      },
    }
    return { port, asked }
  }
  const list = (name: string) => Array.from({ length: 3000 }, (_, n) => ({ id: n, name, pad: 'x'.repeat(40) }))
  const reads = (file: string) => shell.calls.filter((call) => call.command === 'read_json' && (call.args as { filename: string }).filename === file).length
  const find = (file: string, id: number) => queryJsonFile(file, { kind: 'find', keys: ['id'], values: [id] })
  const put = (file: string, id: number) => changeJsonFile(file, { kind: 'putLast', keys: ['id'], record: { id, name: 'new' } }, 'applied')

  // A copy goes only once every change is on disk and the file was left alone
  // a whole spell; the next use reads the file again and finds every change.
  test.each<[string, { failWrite?: boolean; useAt?: number }, boolean]>([
    ['a written file is let go a spell after its write', {}, true],
    ['a file whose write failed keeps its copy', { failWrite: true }, false],
    ['a use during the spell starts it again', { useAt: LARGE_COPY_IDLE_MS - 1000 }, false],
  ])('%s', async (_name, { failWrite, useAt }, released) => {
    vi.useFakeTimers()
    const errors = vi.spyOn(console, 'error').mockImplementation(() => {})
    const worker = countingWorker()
    dropHeldJsonFiles(() => worker.port)
    shell.cache.set('animes.json', JSON.stringify(list('old'), null, 2))
    await put('animes.json', 1)
    const write = shell.answers.write_json
    if (failWrite) shell.answers.write_json = () => Promise.reject('disk full')
    await vi.advanceTimersByTimeAsync(LARGE_WRITE_QUIET_MS)
    shell.answers.write_json = write
    if (useAt !== undefined) {
      await vi.advanceTimersByTimeAsync(useAt)
      expect(await find('animes.json', 1)).toEqual({ id: 1, name: 'new' })
    }
    await vi.advanceTimersByTimeAsync(LARGE_COPY_IDLE_MS - (useAt ?? 0))
    expect(worker.port.ended).toBe(released ? 1 : 0)
    expect(await find('animes.json', 1)).toEqual({ id: 1, name: 'new' })
    expect(reads('animes.json')).toBe(released ? 2 : 1)
    expect(errors.mock.calls).toEqual(failWrite ? [['Ошибка сохранения:', 'disk full']] : [])
    // The copy read again takes the next change after every one before it.
    await put('animes.json', 2)
    await vi.advanceTimersByTimeAsync(LARGE_WRITE_QUIET_MS)
    expect(JSON.parse(shell.cache.get('animes.json')!).slice(-2)).toEqual([
      { id: 1, name: 'new' },
      { id: 2, name: 'new' },
    ])
    dropHeldJsonFiles(() => undefined)
    vi.useRealTimers()
  })

  // While another file's write is on its way the worker stays: the quiet file
  // is forgotten in it alone, and asked again it is read again.
  test('a quiet file is forgotten while another is busy; the worker ends once both are quiet', async () => {
    vi.useFakeTimers()
    const worker = countingWorker()
    dropHeldJsonFiles(() => worker.port)
    shell.cache.set('animes.json', JSON.stringify(list('a'), null, 2))
    shell.cache.set('users.json', JSON.stringify(list('u'), null, 2))
    expect(await find('animes.json', 5)).toMatchObject({ name: 'a' })
    const release = gateWrites()
    await put('users.json', 1)
    await vi.advanceTimersByTimeAsync(LARGE_WRITE_QUIET_MS + LARGE_COPY_IDLE_MS)
    expect(worker.asked.filter((request) => request.startsWith('forget'))).toEqual(['forget animes.json'])
    expect(worker.port.ended).toBe(0)
    expect(await find('animes.json', 5)).toMatchObject({ name: 'a' })
    expect(reads('animes.json')).toBe(2)
    release()
    await vi.advanceTimersByTimeAsync(LARGE_COPY_IDLE_MS)
    expect(worker.port.ended).toBe(1)
    expect(JSON.parse(shell.cache.get('users.json')!).at(-1)).toEqual({ id: 1, name: 'new' })
    dropHeldJsonFiles(() => undefined)
    vi.useRealTimers()
  })
})
