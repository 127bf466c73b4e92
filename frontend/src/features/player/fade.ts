// The fade of the player's interface. Its value changes every 10 ms while it
// shows, so it lives outside React state: elements are written to directly,
// and React hears only when the interface turns hidden or visible. Each step
// lowers it by the time that really passed: the web view may fire a 10 ms
// timer far less often. Nothing ticks while nothing on screen changes: the
// display caps the value at 1, so while playing the value waits with one
// timer until it reaches 1, steps down only over the last part, and stops at
// 0; paused, it stays at the full value until the video plays again.
export const FADE_PERIOD_MS = 10
export const FADE_FULL = 10
export const FADE_STEP = 0.04

/**
 * One step of the fade: down while playing by the time that passed (0.04 per 10 ms, so 10 to 0 in
 * 2.5 s at any timer rate), held full while paused.
 */
export function nextFade(value: number, playing: boolean, elapsedMs: number = FADE_PERIOD_MS): number {
  if (!playing) return FADE_FULL
  const elapsed = Number.isFinite(elapsedMs) && elapsedMs > 0 ? elapsedMs : 0
  return value > 0 ? value - (FADE_STEP * elapsed) / FADE_PERIOD_MS : value
}

/** The opacity the display shows for a fade value. */
export const fadeOpacity = (value: number) => Math.min(Math.max(value, 0), 1)
export const fadeHidden = (value: number) => value <= 0

type Listener = (value: number) => void

// Above this the display shows the value as fully visible.
const SHOWN_FULLY = 1

export class Fade {
  #now: () => number
  #value = FADE_FULL
  #listeners = new Set<Listener>()
  #visibility = new Set<() => void>()
  #playing: (() => boolean) | undefined
  #media: EventTarget | undefined
  #timer: ReturnType<typeof setTimeout> | undefined
  // When the value was last lowered or set: a wake between two steps counts from itself.
  #last = 0
  // Whether the video played at the last step: time paused does not count.
  #wasPlaying = false

  /** `now` is a monotonic clock in milliseconds. */
  constructor(now: () => number = () => performance.now()) {
    this.#now = now
  }

  /** The value as it stands now, also between two steps. */
  get value(): number {
    if (!this.#wasPlaying || !this.#playing?.()) return this.#value
    return nextFade(this.#value, true, this.#now() - this.#last)
  }

  get hidden(): boolean {
    return fadeHidden(this.#value)
  }

  set(value: number) {
    this.#assign(value)
    this.#plan()
  }

  #assign(value: number) {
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

  /**
   * Starts the fade once; `playing` is asked whenever the fade wakes, and the
   * media's "play" and "pause" wake it.
   */
  start(playing: () => boolean, media?: EventTarget) {
    if (this.#playing !== undefined) return
    this.#playing = playing
    this.#media = media
    media?.addEventListener('play', this.#wake)
    media?.addEventListener('pause', this.#wake)
    this.#last = this.#now()
    this.#wasPlaying = playing()
    this.#plan()
  }

  get running(): boolean {
    return this.#playing !== undefined
  }

  stop() {
    this.#clear()
    this.#media?.removeEventListener('play', this.#wake)
    this.#media?.removeEventListener('pause', this.#wake)
    this.#media = undefined
    this.#playing = undefined
    this.#wasPlaying = false
  }

  #wake = () => {
    if (this.#playing === undefined) return
    this.#step()
    this.#plan()
  }

  #clear() {
    if (this.#timer !== undefined) clearTimeout(this.#timer)
    this.#timer = undefined
  }

  /** Brings the value to now: down by the time played, or back to full when paused. */
  #step() {
    const now = this.#now()
    const playing = this.#playing?.() ?? false
    const next = nextFade(this.#value, playing, this.#wasPlaying ? now - this.#last : 0)
    if (next !== this.#value) this.#assign(next)
    this.#last = now
    this.#wasPlaying = playing
  }

  /** The next wake: where the shown value starts to move, or the next step of the fade out; none when nothing moves. */
  #plan() {
    this.#clear()
    if (!this.#wasPlaying || fadeHidden(this.#value)) return
    const untilShown = ((this.#value - SHOWN_FULLY) / FADE_STEP) * FADE_PERIOD_MS
    const wait = Math.max(untilShown - (this.#now() - this.#last), FADE_PERIOD_MS)
    this.#timer = setTimeout(this.#wake, Math.ceil(wait))
  }
}
