// The store as the worker runs it: the store's own requests, and the reads
// and writes of whole files it carries itself with a pass, so that a large
// file's text goes between the shell and the worker and never through the page.
import { JsonStore, type StoreReply, type StoreRequest } from './jsonStore'
import { sendWithPass, type PassFetch } from './passTransfer'

export type WorkerRequest =
  | StoreRequest
  /** Reads the file with the pass; holds it when it has `keepFrom` characters or more, else hands the text back. */
  | { kind: 'read'; file: string; url: string; limit: number; keepFrom: number }
  /** Writes the held copy's indented text with the pass. */
  | { kind: 'write'; file: string; url: string }

export type WorkerReply =
  | StoreReply
  /** `failed`: why the file could not be read (it counts as missing); `text`: a short file's text, not held. */
  | { kind: 'read'; held: boolean; text?: string; failed?: string; error?: string }
  | { kind: 'written' }

export class WorkerStore {
  #store = new JsonStore()
  #fetch: PassFetch | undefined

  constructor(fetchWith?: PassFetch) {
    this.#fetch = fetchWith
  }

  /** Answers in the order asked: a write takes its text before it first waits. */
  async handle(request: WorkerRequest): Promise<WorkerReply> {
    switch (request.kind) {
      case 'read':
        return this.#read(request)
      case 'write': {
        const reply = this.#store.handle({ kind: 'text', file: request.file })
        await sendWithPass(request.url, reply.kind === 'text' ? reply.text : 'null', this.#fetch)
        return { kind: 'written' }
      }
      default:
        return this.#store.handle(request)
    }
  }

  async #read(request: Extract<WorkerRequest, { kind: 'read' }>): Promise<WorkerReply> {
    let text: string
    try {
      text = await sendWithPass(request.url, '', this.#fetch)
    } catch (error) {
      return { kind: 'read', held: false, failed: error instanceof Error ? error.message : String(error) }
    }
    if (text.length > request.limit)
      return { kind: 'read', held: false, failed: `cache file too large: ${text.length} characters, at most ${request.limit}` }
    if (text.length < request.keepFrom) return { kind: 'read', held: false, text }
    const loaded = this.#store.handle({ kind: 'load', file: request.file, text })
    return { kind: 'read', held: true, error: loaded.kind === 'loaded' ? loaded.error : undefined }
  }
}
