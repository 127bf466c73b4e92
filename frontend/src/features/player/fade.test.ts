import { afterEach, describe, expect, test, vi } from 'vitest'
import { Fade, fadeHidden, fadeOpacity, nextFade } from './fade'

describe('the fade', () => {
  afterEach(() => vi.useRealTimers())

  test.each([
    [10, true, 9.96],
    [0.02, true, -0.02],
    [0, true, 0],
    [-0.02, true, -0.02],
    [3, false, 10],
  ])('one step from %s while playing %s gives %s', (value, playing, next) => {
    expect(nextFade(value, playing)).toBeCloseTo(next, 10)
  })

  test.each([
    [10, 25, 9.9],
    [10, 2500, 0],
    [10, 0, 10],
    [10, -5, 10],
    [10, Number.NaN, 10],
  ])('from %s after %s ms of playing: %s', (value, elapsed, next) => {
    expect(nextFade(value, true, elapsed)).toBeCloseTo(next, 10)
  })

  // The web view may fire a timer later than asked: each wake counts the
  // time that really passed, so the interface still hides 2.5 s after the
  // last movement by the clock.
  test('timers that fire late still hide the interface 2.5 s after the last movement', () => {
    vi.useFakeTimers()
    let clock = 0
    const fade = new Fade(() => clock)
    fade.start(() => true)
    // The wait for the fade out wakes 40 ms late; then each 10 ms step comes 25 ms late.
    clock = 2290
    vi.advanceTimersByTime(2250)
    expect(fadeOpacity(fade.value)).toBeCloseTo(0.84, 5)
    const run = (steps: number) => {
      for (let i = 0; i < steps; i++) {
        clock += 25
        vi.advanceTimersByTime(10)
      }
    }
    run(8)
    expect(fade.hidden).toBe(false)
    run(1)
    expect(fade.hidden).toBe(true)
    fade.set(10)
    clock += 2240
    vi.advanceTimersByTime(2240)
    expect(fade.hidden).toBe(false)
    expect(fadeOpacity(fade.value)).toBe(1)
    fade.stop()
  })

  test.each([
    [10, 1, false],
    [1, 1, false],
    [0.5, 0.5, false],
    [0.01, 0.01, false],
    [0, 0, true],
    [-0.04, 0, true],
  ])('value %s shows opacity %s, hidden %s', (value, opacity, hidden) => {
    expect(fadeOpacity(value)).toBe(opacity)
    expect(fadeHidden(value)).toBe(hidden)
  })

  test('fully visible for about 2.25 s of playing, hidden at 2.5 s; pausing brings it back at once', () => {
    vi.useFakeTimers()
    const fade = new Fade()
    let playing = true
    const video = new EventTarget()
    const visibility: boolean[] = []
    const values: number[] = []
    fade.subscribeVisibility(() => visibility.push(fade.hidden))
    fade.onValue((value) => values.push(value))
    fade.start(() => playing, video)
    vi.advanceTimersByTime(2240)
    // Nothing the display shows moved yet, so nothing stepped.
    expect(values).toEqual([10])
    expect(fadeOpacity(fade.value)).toBe(1)
    vi.advanceTimersByTime(200)
    expect(fadeOpacity(fade.value)).toBeGreaterThan(0)
    expect(fadeOpacity(fade.value)).toBeLessThan(1)
    vi.advanceTimersByTime(70)
    expect(fade.hidden).toBe(true)
    // Hidden, the fade waits for nothing: no timer is left.
    expect(vi.getTimerCount()).toBe(0)
    expect(visibility).toEqual([true])
    playing = false
    video.dispatchEvent(new Event('pause'))
    expect(fade.value).toBe(10)
    expect(visibility).toEqual([true, false])
    // Paused, the value holds without a timer, and time paused does not count.
    expect(vi.getTimerCount()).toBe(0)
    vi.advanceTimersByTime(5000)
    playing = true
    video.dispatchEvent(new Event('play'))
    vi.advanceTimersByTime(2240)
    expect(fadeOpacity(fade.value)).toBe(1)
    vi.advanceTimersByTime(270)
    expect(fade.hidden).toBe(true)
    fade.stop()
    expect(fade.running).toBe(false)
    expect(vi.getTimerCount()).toBe(0)
  })
})
