import { useEffect, useRef, useState } from 'react'
import { setStoredItem } from '../../persistence/localStorage'
import { findSkipMoment } from '../../shared/helpers'
import type { SkipMoment } from '../../shared/types'
import {
  automaticDecision,
  countdownLeft,
  DECISIONS_KEY,
  readDecisions,
  SKIP_COUNTDOWN_MS,
  SKIP_COUNTDOWN_STEP_MS,
  storedDecisions,
  type SkipDecision,
} from './skipDecisions'

export interface SkipsModuleProps {
  /** The interface is shown (the fade value is above 0). */
  uiVisible: boolean
  /** A panel of the player is open: it lies above the prompt and takes its clicks. */
  covered?: boolean
  skips: readonly SkipMoment[] | undefined
  time: number
  seek: (t: number) => void
  paused: boolean
  duration: number
  buff: boolean
  pausedRef: { readonly current: boolean }
  /** A monotonic clock in milliseconds; the countdown measures by it. */
  now?: () => number
}

const monotonic = () => performance.now()

const SKIP_LEAD_S = 2
const idOf = (moment: SkipMoment) => (moment.id === undefined || moment.id === null ? undefined : String(moment.id))

/** Offers each segment once; after two equal choices in a row it decides by itself after 5 s. */
export function SkipsModule({ uiVisible, covered = false, skips, time, seek, duration, buff, pausedRef, now = monotonic }: SkipsModuleProps) {
  const [shown, setShown] = useState<SkipMoment | undefined>(undefined)
  const [pending, setPending] = useState<SkipDecision | undefined>(undefined)
  const [decisions] = useState(readDecisions)
  const offered = useRef(new Set<SkipMoment | string>())
  const watched = useRef(new Set<string>())
  // The countdown runs outside React state; the bar is written to directly.
  const countdown = useRef<{ timer: ReturnType<typeof setInterval>; left: number } | undefined>(undefined)
  const bar = useRef<HTMLDivElement>(null)
  const live = useRef({ time, duration, buff })
  live.current = { time, duration, buff }

  const endCountdown = () => {
    if (countdown.current) clearInterval(countdown.current.timer)
    countdown.current = undefined
    setPending(undefined)
  }

  const decide = (decision: SkipDecision, moment: SkipMoment) => {
    const id = idOf(moment)
    if (id === undefined) return
    endCountdown()
    if (decision === 'no_skip') watched.current.add(id)
    else seek(moment.to)
    setStoredItem(DECISIONS_KEY, storedDecisions(decision, decisions))
  }

  const startCountdown = (decision: SkipDecision, moment: SkipMoment) => {
    endCountdown()
    setPending(decision)
    const state = { left: SKIP_COUNTDOWN_MS, timer: undefined as unknown as ReturnType<typeof setInterval> }
    let last = now()
    state.timer = setInterval(() => {
      const { time, duration, buff } = live.current
      const at = now()
      const elapsed = at - last
      last = at
      // Time spent paused or waiting for data does not count.
      const running = !pausedRef.current && !buff && !!time && !!duration
      state.left = countdownLeft(state.left, elapsed, running)
      if (!running) return
      if (bar.current) bar.current.style.maxWidth = `${(Math.max(state.left, 0) / SKIP_COUNTDOWN_MS) * 100}%`
      if (state.left <= 0) decide(decision, moment)
    }, SKIP_COUNTDOWN_STEP_MS)
    countdown.current = state
  }

  const hide = () => {
    // A countdown ends with its prompt.
    if (countdown.current) endCountdown()
    setShown(undefined)
  }

  useEffect(() => {
    if (!time || !skips) return
    const moment = findSkipMoment(time, skips, SKIP_LEAD_S)
    const id = moment ? idOf(moment) : undefined
    if (!moment || (id !== undefined && watched.current.has(id))) {
      hide()
      return
    }
    const key = id ?? moment
    if (offered.current.has(key)) {
      if (shown !== moment) hide()
      return
    }
    offered.current.add(key)
    setShown(moment)
    const automatic = automaticDecision(decisions)
    if (automatic) startCountdown(automatic, moment)
    // eslint-disable-next-line react-hooks/exhaustive-deps -- only the time drives the prompt; the other values are read as they are
  }, [time])

  useEffect(() => () => {
    if (countdown.current) clearInterval(countdown.current.timer)
  }, [])

  const button = (decision: SkipDecision, label: string) => (
    <div
      className="skips_module_button"
      onClick={() => {
        if (shown) decide(decision, shown)
      }}
    >
      {pending === decision && <div className="skips_module_button_overflow" ref={bar} style={{ maxWidth: '100%' }} />}
      <p>{label}</p>
    </div>
  )

  return (
    <div
      className="skips_module"
      style={{
        display: shown ? 'flex' : 'none',
        visibility: covered ? 'hidden' : undefined,
        pointerEvents: uiVisible && !covered ? 'auto' : 'none',
        opacity: uiVisible ? 1 : 0.5,
        zIndex: uiVisible ? 201 : 1,
        bottom: uiVisible ? 160 : 50,
      }}
    >
      {button('no_skip', 'Смотреть заставку')}
      {button('skip', 'Пропустить')}
    </div>
  )
}
