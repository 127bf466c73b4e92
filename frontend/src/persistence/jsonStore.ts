// The parsed copies of the cache files, one per file for the run, and the
// changes and questions the page asks of them. Plain data in and out, so the
// same code serves in the page and in the worker that holds the large files.
import { textPieces } from '../bindings/textPieces'
import { isAnime, isFragRecord, isRecord, isUser, listOf, type Shape } from '../shared/records'

// Record shapes by name: a change sent to the worker names its shape.
const SHAPES = { anime: isAnime, user: isUser, record: isRecord, fragRecord: isFragRecord } satisfies Record<string, Shape<unknown>>
export type ShapeName = keyof typeof SHAPES

/** A change of one file's value; the file's text follows it. */
export type JsonChange =
  | { kind: 'set'; value: unknown }
  /** Drops every entry whose `keys` equal the record's and puts the record last; a list that ends with it already stays. */
  | { kind: 'putLast'; keys: string[]; record: Record<string, unknown>; shape?: ShapeName }
  /** Puts the records whose `key` the list does not hold yet in front, in their order. */
  | { kind: 'addNew'; key: string; records: unknown[]; shape: ShapeName }
  /** Drops every entry whose `key` is one of `values`. */
  | { kind: 'removeWhere'; key: string; values: unknown[] }

/** What a page asks of a file without taking all of it. */
export type JsonQuery =
  | { kind: 'whole' }
  /** The first entry (of the shape) whose `keys` equal `values`. */
  | { kind: 'find'; keys: string[]; values: unknown[]; shape?: ShapeName }

export type StoreRequest =
  | { kind: 'load'; file: string; text: string | undefined }
  | { kind: 'change'; file: string; change: JsonChange }
  | { kind: 'query'; file: string; query: JsonQuery }
  | { kind: 'text'; file: string }
  /** A piece of the file's text, as the shell sent it; `loadPieces` joins them in order and loads the file. */
  | { kind: 'piece'; file: string; text: string }
  | { kind: 'loadPieces'; file: string; limit: number }
  /** Lets go of the file's copy; its next use loads it again. */
  | { kind: 'forget'; file: string }

export type StoreReply =
  /** A load: the reason the file counts as broken, if it does. */
  | { kind: 'loaded'; error?: string }
  | { kind: 'changed'; changed: boolean }
  /** `broken`: the file was missing or broken and nothing has been set since. */
  | { kind: 'answer'; value: unknown; broken: boolean }
  /** The file's indented text, cut as the bridge cuts a long text. */
  | { kind: 'text'; pieces: string[] }

// Deeper than any record of the platform's; past it two values count as different.
const SAME_JSON_DEPTH = 64

/**
 * Whether two values of parsed JSON hold the same (object keys in any order).
 * Walks both once and stops at the first difference: two texts of an answer of
 * 1,100 episodes, made only to be compared, cost the window several ms.
 */
export function sameJson(a: unknown, b: unknown, depth = 0): boolean {
  if (a === b) return true
  if (typeof a !== 'object' || typeof b !== 'object' || a === null || b === null || depth >= SAME_JSON_DEPTH) return false
  if (Array.isArray(a) || Array.isArray(b)) {
    if (!Array.isArray(a) || !Array.isArray(b) || a.length !== b.length) return false
    for (let i = 0; i < a.length; i++) if (!sameJson(a[i], b[i], depth + 1)) return false
    return true
  }
  const left = a as Record<string, unknown>
  const right = b as Record<string, unknown>
  const keys = Object.keys(left)
  if (keys.length !== Object.keys(right).length) return false
  for (const key of keys) if (!Object.hasOwn(right, key) || !sameJson(left[key], right[key], depth + 1)) return false
  return true
}

const field = (value: unknown, key: string): unknown => (isRecord(value) ? value[key] : undefined)
const matches = (entry: unknown, keys: string[], values: unknown[]) => keys.every((key, i) => field(entry, key) === values[i])
const entriesOf = (value: unknown, shape: ShapeName | undefined): unknown[] =>
  shape ? listOf<unknown>(value, SHAPES[shape] as Shape<unknown>) : Array.isArray(value) ? value : []

/** The value after the change, or the very value it was handed when nothing changes. */
export function applyChange(current: unknown, change: JsonChange): unknown {
  switch (change.kind) {
    case 'set':
      return change.value
    case 'putLast': {
      const former = entriesOf(current, change.shape)
      const whole = Array.isArray(current) && former.length === current.length
      if (whole && sameJson(former.at(-1), change.record)) return current
      const values = change.keys.map((key) => change.record[key])
      return [...former.filter((entry) => !matches(entry, change.keys, values)), change.record]
    }
    case 'addNew': {
      const former = entriesOf(current, change.shape)
      const known = new Set(former.map((entry) => field(entry, change.key)))
      const fresh: unknown[] = []
      for (const record of entriesOf(change.records, change.shape)) {
        const key = field(record, change.key)
        if (known.has(key)) continue
        known.add(key)
        fresh.push(record)
      }
      // Nothing new and nothing dropped: the file stays as it is.
      if (fresh.length === 0 && Array.isArray(current) && former.length === current.length) return current
      return [...fresh, ...former]
    }
    case 'removeWhere': {
      const list = Array.isArray(current) ? current : []
      const gone = new Set(change.values)
      const rest = list.filter((entry) => !gone.has(field(entry, change.key)))
      return Array.isArray(current) && rest.length === current.length ? current : rest
    }
  }
}

export function answerQuery(value: unknown, query: JsonQuery): unknown {
  switch (query.kind) {
    case 'whole':
      return value
    case 'find':
      return entriesOf(value, query.shape).find((entry) => matches(entry, query.keys, query.values))
  }
}

interface Held {
  value: unknown
  broken: boolean
}

/** The files' parsed copies; each request is answered in the order it came. */
export class JsonStore {
  #files = new Map<string, Held>()
  #pieces = new Map<string, string[]>()

  handle(request: StoreRequest): StoreReply {
    switch (request.kind) {
      case 'load':
        return this.#load(request.file, request.text)
      case 'change': {
        const held = this.#held(request.file)
        const next = applyChange(held.broken ? undefined : held.value, request.change)
        const changed = request.change.kind === 'set' || next !== held.value
        if (changed) this.#files.set(request.file, { value: next, broken: false })
        return { kind: 'changed', changed }
      }
      case 'query': {
        const held = this.#held(request.file)
        return { kind: 'answer', value: held.broken ? undefined : answerQuery(held.value, request.query), broken: held.broken }
      }
      case 'text':
        return { kind: 'text', pieces: textPieces(JSON.stringify(this.#held(request.file).value, null, 2) ?? 'null') }
      case 'piece': {
        const pieces = this.#pieces.get(request.file) ?? []
        pieces.push(request.text)
        this.#pieces.set(request.file, pieces)
        return { kind: 'changed', changed: false }
      }
      case 'loadPieces': {
        const text = (this.#pieces.get(request.file) ?? []).join('')
        this.#pieces.delete(request.file)
        if (text.length <= request.limit) return this.#load(request.file, text)
        this.#files.set(request.file, { value: undefined, broken: true })
        return { kind: 'loaded', error: `cache file too large: ${text.length} characters, at most ${request.limit}` }
      }
      case 'forget':
        this.#files.delete(request.file)
        this.#pieces.delete(request.file)
        return { kind: 'changed', changed: false }
    }
  }

  #held(file: string): Held {
    return this.#files.get(file) ?? { value: undefined, broken: true }
  }

  /** A missing text (the file was missing, unreadable or too large) counts as broken. */
  #load(file: string, text: string | undefined): StoreReply {
    if (text === undefined) {
      this.#files.set(file, { value: undefined, broken: true })
      return { kind: 'loaded' }
    }
    try {
      this.#files.set(file, { value: JSON.parse(text), broken: false })
      return { kind: 'loaded' }
    } catch (error) {
      this.#files.set(file, { value: undefined, broken: true })
      return { kind: 'loaded', error: error instanceof Error ? error.message : String(error) }
    }
  }
}

/** What the worker posts for a request, in order. */
export type StoreMessage = { id: number; reply: StoreReply } | { id: number; piece: string } | { id: number; error: string }

/**
 * The messages that answer a request to the worker's store. A text goes one
 * message a piece, ahead of its reply: the page takes each in a task of its
 * own, where a 16 MiB text as one message held it for a frame.
 */
export function storeMessages(store: JsonStore, id: number, request: StoreRequest): StoreMessage[] {
  let reply: StoreReply
  try {
    reply = store.handle(request)
  } catch (error) {
    return [{ id, error: error instanceof Error ? error.message : String(error) }]
  }
  if (reply.kind !== 'text') return [{ id, reply }]
  return [...reply.pieces.map((piece) => ({ id, piece })), { id, reply: { kind: 'text', pieces: [] } }]
}
