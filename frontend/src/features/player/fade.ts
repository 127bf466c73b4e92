// The fade of the player's interface. Its value changes every 10 ms, so it
// lives outside React state: elements are written to directly, and React
// hears only when the interface turns hidden or visible. Each step lowers it
// by the time that really passed: the web view may fire a 10 ms timer far
// less often.
import { FADE_FULL, FADE_PERIOD_MS, fadeHidden, nextFade } from './playback'

type Listener = (value: number) => void

export class Fade {
  #now: () => number
  #value = FADE_FULL
  #listeners = new Set<Listener>()
  #visibility = new Set<() => void>()
  #timer: ReturnType<typeof setInterval> | undefined
  // When the value was last lowered or set: a wake between two steps counts from itself.
  #last = 0

  /** `now` is a monotonic clock in milliseconds. */
  constructor(now: () => number = () => performance.now()) {
    this.#now = now
  }

  get value(): number {
    return this.#value
  }

  get hidden(): boolean {
    return fadeHidden(this.#value)
  }

  set(value: number) {
    const wasHidden = this.hidden
    this.#value = value
    this.#last = this.#now()
    for (const listener of [...this.#listeners]) listener(value)
    if (wasHidden !== this.hidden) for (const changed of [...this.#visibility]) changed()
  }

  /** Called with every new value (and once at once). Returns the unsubscribe. */
  onValue(listener: Listener): () => void {
    this.#listeners.add(listener)
    listener(this.#value)
    return () => this.#listeners.delete(listener)
  }

  /** For useSyncExternalStore: told only when `hidden` changes. */
  subscribeVisibility = (changed: () => void): (() => void) => {
    this.#visibility.add(changed)
    return () => this.#visibility.delete(changed)
  }

  /** Starts the 10 ms timer once; `playing` is asked at every step. */
  start(playing: () => boolean) {
    if (this.#timer !== undefined) return
    this.#last = this.#now()
    this.#timer = setInterval(() => {
      const now = this.#now()
      const next = nextFade(this.#value, playing(), now - this.#last)
      this.#last = now
      if (next !== this.#value) this.set(next)
    }, FADE_PERIOD_MS)
  }

  get running(): boolean {
    return this.#timer !== undefined
  }

  stop() {
    if (this.#timer !== undefined) clearInterval(this.#timer)
    this.#timer = undefined
  }
}
