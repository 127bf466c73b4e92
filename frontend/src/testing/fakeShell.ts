// An in-memory shell bridge for tests: a cache folder of JSON texts and the
// few service answers the front end asks for.
import type { ShellBridge } from '../bindings/shell'
import { TEXT_PIECE_LENGTH } from '../bindings/textPieces'
import { dropHeldJsonFiles } from '../persistence/jsonFiles'
// The program's own table of the commands' texts, so the fake answers as it does.
import commandTexts from '../../../src/lib/commands/texts.json'

export interface FakeShell {
  cache: Map<string, string>
  /** `args` as the shell gets them; `pieces`: the texts that came as lists of pieces, unjoined. */
  calls: { command: string; args: unknown; pieces?: Record<string, string[]> }[]
  answers: Record<string, (args: any) => unknown>
  /** Delivers a value on an open channel, as the shell streams to the page. */
  deliver(channelId: number, value: unknown): void
  openChannels(): number[]
  install(): void
  remove(): void
}

export function createFakeShell(): FakeShell {
  const cache = new Map<string, string>()
  const calls: FakeShell['calls'] = []
  const channels = new Map<number, (value: unknown) => void>()
  let nextChannel = 1
  const answers: FakeShell['answers'] = {
    read_json: ({ filename }) => {
      if (!cache.has(filename)) throw commandTexts.file_not_found
      return cache.get(filename)
    },
    write_json: ({ filename, data }) => {
      cache.set(filename, data)
      return null
    },
    'plugin:app|version': () => '2.4.0',
  }
  const bridge: ShellBridge = {
    invoke: async (command, args = {}, options = {}) => {
      // A text given in pieces reaches the shell as one text, as the bridge's do.
      if (options.inPieces?.length) {
        const given = args as Record<string, unknown>
        const pieces = Object.fromEntries(options.inPieces.filter((key) => Array.isArray(given[key])).map((key) => [key, given[key] as string[]]))
        args = { ...given, ...Object.fromEntries(Object.entries(pieces).map(([key, list]) => [key, list.join('')])) }
        calls.push({ command, args, pieces })
      } else calls.push({ command, args })
      const answer = answers[command]
      if (!answer) throw `unknown command ${command}`
      const value = answer(args)
      // A long text answer in pieces, as the shell sends one.
      if (options.pieces && typeof value === 'string' && value.length > TEXT_PIECE_LENGTH) {
        for (let at = 0; at < value.length; at += TEXT_PIECE_LENGTH) options.pieces(value.slice(at, at + TEXT_PIECE_LENGTH))
        return null
      }
      return value
    },
    channel: (onMessage) => {
      const id = nextChannel++
      channels.set(id, onMessage)
      return { id, close: () => void channels.delete(id) }
    },
  }
  return {
    cache,
    calls,
    answers,
    deliver: (channelId, value) => channels.get(channelId)?.(value),
    openChannels: () => [...channels.keys()],
    install: () => {
      window.__shell = bridge
      // The page reads the files of this shell, not copies of another's.
      dropHeldJsonFiles()
    },
    remove: () => {
      delete window.__shell
    },
  }
}

/** Lets writes started without waiting land (real timers only). */
export async function settle() {
  await new Promise((done) => setTimeout(done, 0))
}

// Taken before any test fakes the timers.
const realSetTimeout = globalThis.setTimeout

/**
 * Lets the file work a test started without waiting (the local-storage mirror,
 * cache writes) reach the fake shell before it goes: the fake shell answers
 * at once, so a real macrotask comes only after every such chain has run.
 * Works under fake timers too.
 */
export function drainFileWork(): Promise<void> {
  return new Promise((done) => realSetTimeout(done, 0))
}

export function clearCookies() {
  for (const entry of document.cookie.split('; ')) {
    const name = entry.split('=')[0]
    if (name) document.cookie = `${name}=; max-age=-1`
  }
}
