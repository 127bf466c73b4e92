import { act } from 'react'
import { afterEach, beforeEach, describe, expect, test, vi } from 'vitest'
import { makeStore } from '../../app/store'
import { render, type Rendered } from '../../testing/render'
import { SnakeGame } from './SnakeGame'

let view: Rendered

beforeEach(() => {
  vi.useFakeTimers()
  // Rows then columns: every apple goes to row 0, far from the snake's row 10, a column further each time.
  let draws = 0
  vi.spyOn(Math, 'random').mockImplementation(() => (draws++ % 2 === 0 ? 0 : ((draws >> 1) % 20 + 0.5) / 20))
  view = render(makeStore(), <SnakeGame />)
})
afterEach(() => {
  view.unmount()
  vi.useRealTimers()
  vi.restoreAllMocks()
})

const headCell = () => {
  const cells = [...view.container.querySelectorAll('.snake-field > .cell')]
  const at = cells.findIndex((cell) => cell.querySelector('.cell_head'))
  return [Math.floor(at / 20), at % 20]
}
const press = (key: string) => act(() => void window.dispatchEvent(new KeyboardEvent('keydown', { key })))
const advance = (ms: number) => {
  act(() => vi.advanceTimersByTime(ms))
}
const info = () => [...view.container.querySelectorAll('.snake-info p')].map((p) => p.textContent)

describe('the snake page', () => {
  test('400 cells in two shades, ten apples, the head at (10, 11) facing right, and the texts', () => {
    const cells = [...view.container.querySelectorAll('.snake-field > .cell')] as HTMLElement[]
    expect(cells).toHaveLength(400)
    expect([cells[0].style.background, cells[1].style.background]).toEqual(['rgb(51, 51, 51)', 'rgb(55, 55, 55)'])
    expect(view.container.querySelectorAll('.cell_apple')).toHaveLength(10)
    expect(headCell()).toEqual([10, 11])
    expect(view.container.querySelector('.cell_head')!.className).toBe('cell_head right')
    expect((view.container.querySelector('.cell_head_eyes') as HTMLElement).style.transform).toBe('rotate(-90deg)')
    expect(view.container.querySelector('.cell_body.right')).not.toBeNull()
    expect(info()).toEqual(['score: 0', 'УПРАВЛЕНИЕ:', 'WASD / СТРЕЛОЧКИ', 'MADE IN RUSSIA WITH CHATGPT'])
  })

  test('a step every 150 ms; a turn starts the period again', () => {
    advance(149)
    expect(headCell()).toEqual([10, 11])
    advance(1)
    expect(headCell()).toEqual([10, 12])
    advance(100)
    press('s')
    advance(100)
    expect(headCell()).toEqual([10, 12])
    advance(50)
    expect(headCell()).toEqual([11, 12])
    expect(view.container.querySelector('.cell_head')!.className).toBe('cell_head down')
  })

  test('a held key repeating the direction does not stall the snake; upper case and other keys do nothing', () => {
    for (let i = 0; i < 6; i++) {
      advance(50)
      press('d')
      press('W')
      press('Shift')
    }
    expect(headCell()).toEqual([10, 13])
  })

  test('two quick turns end the game; the next game starts at once and the record shows only above 0', () => {
    press('w')
    press('a')
    advance(150)
    expect(headCell()).toEqual([10, 11])
    expect(info()[0]).toBe('score: 0')
    expect(info().some((line) => line?.startsWith('record'))).toBe(false)
  })
})
