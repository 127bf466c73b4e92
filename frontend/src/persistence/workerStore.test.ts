import { describe, expect, test } from 'vitest'
import { WorkerStore } from './workerStore'

// A shell that answers each pass's request as told, and keeps what was sent.
function shellAnswering(kind: string | null, text: string) {
  const sent: { url: string; init: RequestInit }[] = []
  const fetchWith = async (url: string, init: RequestInit) => {
    sent.push({ url, init })
    return new Response(text, { headers: kind === null ? {} : { 'X-Shell-Reply': kind } })
  }
  return { sent, store: new WorkerStore(fetchWith) }
}

const read = { kind: 'read' as const, file: 'episodes.json', url: 'app://localhost/__shell/pass/p', limit: 64, keepFrom: 16 }

describe('a read the worker carries', () => {
  const cases: { what: string; kind: string | null; text: string; reply: object }[] = [
    { what: 'a short text goes back to the page, NUL and all', kind: 't', text: '["a\u0000b"]', reply: { kind: 'read', held: false, text: '["a\u0000b"]' } },
    { what: 'a long one is held', kind: 't', text: JSON.stringify(['x'.repeat(20)]), reply: { kind: 'read', held: true } },
    { what: 'a long broken one is held as broken, with the reason', kind: 't', text: '[' + '1,'.repeat(10), reply: { kind: 'read', held: true, error: expect.any(String) } },
    { what: 'one past the limit counts as missing', kind: 't', text: '"' + 'x'.repeat(70) + '"', reply: { kind: 'read', held: false, failed: 'cache file too large: 72 characters, at most 64' } },
    { what: "the shell's refusal is the reason", kind: 'e', text: 'File not found', reply: { kind: 'read', held: false, failed: 'File not found' } },
    { what: 'an answer that is no call answer (a missing asset) is refused', kind: null, text: 'not found', reply: { kind: 'read', held: false, failed: 'invalid reply from the shell' } },
  ]
  for (const c of cases) {
    test(c.what, async () => {
      const { sent, store } = shellAnswering(c.kind, c.text)
      expect(await store.handle(read)).toEqual(c.reply)
      expect(sent).toEqual([{ url: read.url, init: expect.objectContaining({ method: 'POST', body: '' }) }])
    })
  }

  test('a held file answers questions; a short one is not held', async () => {
    const { store } = shellAnswering('t', JSON.stringify([{ id: 1, pad: 'x'.repeat(20) }]))
    await store.handle(read)
    expect(await store.handle({ kind: 'query', file: 'episodes.json', query: { kind: 'find', keys: ['id'], values: [1] } })).toMatchObject({ value: { id: 1 } })
    const short = shellAnswering('t', '[]')
    await short.store.handle(read)
    expect(await short.store.handle({ kind: 'query', file: 'episodes.json', query: { kind: 'whole' } })).toEqual({ kind: 'answer', value: undefined, broken: true })
  })
})

describe('a write the worker carries', () => {
  test('sends the copy indented by 2 as the body, and fails with the shell\'s text', async () => {
    const { sent, store } = shellAnswering('o', 'null')
    await store.handle({ kind: 'load', file: 'a.json', text: '[{"id":1}]' })
    expect(await store.handle({ kind: 'write', file: 'a.json', url: 'app://localhost/__shell/pass/w' })).toEqual({ kind: 'written' })
    expect(sent[0].init.body).toBe('[\n  {\n    "id": 1\n  }\n]')
    const refused = shellAnswering('e', 'invalid args: the IPC call\'s body passes its bound')
    await refused.store.handle({ kind: 'load', file: 'a.json', text: '[]' })
    await expect(refused.store.handle({ kind: 'write', file: 'a.json', url: 'u' })).rejects.toThrow("the IPC call's body passes its bound")
  })
})
