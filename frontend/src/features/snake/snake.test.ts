import { describe, expect, test } from 'vitest'
import {
  directionClass,
  DOWN,
  eyesRotation,
  LEFT,
  newGame,
  placeApple,
  record,
  RIGHT,
  SNAKE_APPLES,
  SNAKE_START,
  snakeCellKind,
  step,
  turn,
  UP,
  type Cell,
  type Random,
  type SnakeState,
} from './snake'

// Draws from a list of cells (row, then column), then from the fallback.
function cells(list: Cell[], fallback: Random = () => 0.999): Random {
  const values = list.flatMap(([r, c]) => [(r + 0.5) / 20, (c + 0.5) / 20])
  return () => (values.length ? values.shift()! : fallback())
}

const far: Cell[] = Array.from({ length: 10 }, (_, i) => [0, i])
const game = (over: Partial<SnakeState> = {}): SnakeState => ({ snake: SNAKE_START, direction: RIGHT, apples: far, scores: [], ...over })
const head = (state: SnakeState) => state.snake[state.snake.length - 1]

describe('start and steps', () => {
  test('a new game: three cells in row 10 heading right, ten apples off the snake; the first step reaches (10, 12)', () => {
    const start = newGame(cells([[10, 10], [10, 9], ...far]))
    expect(start.snake).toEqual([[10, 9], [10, 10], [10, 11]])
    expect(start.direction).toEqual(RIGHT)
    expect(start.apples).toEqual(far)
    expect(head(step(start, () => 0))).toEqual([10, 12])
  })

  test.each([
    ['right edge', [[5, 17], [5, 18], [5, 19]], RIGHT, [5, 0]],
    ['left edge', [[5, 2], [5, 1], [5, 0]], LEFT, [5, 19]],
    ['top edge', [[2, 4], [1, 4], [0, 4]], UP, [19, 4]],
    ['bottom edge', [[17, 4], [18, 4], [19, 4]], DOWN, [0, 4]],
  ] as [string, Cell[], typeof UP, Cell][])('the %s wraps round', (_name, snake, direction, want) => {
    const next = step(game({ snake, direction, apples: [[12, 12]] }), () => 0)
    expect(head(next)).toEqual(want)
    expect(next.snake).toHaveLength(3)
  })

  test('eating grows the snake, keeps ten apples off the snake and gives a new apple list', () => {
    const apples: Cell[] = [[10, 12], ...far.slice(1)]
    const before = game({ apples })
    // The first draw lands on the snake, the second on an apple, the third is free.
    const after = step(before, cells([[10, 12], [0, 5], [7, 7]]))
    expect(after.snake).toEqual([...SNAKE_START, [10, 12]])
    expect(after.apples).toHaveLength(SNAKE_APPLES)
    expect(after.apples).toContainEqual([7, 7])
    expect(after.apples).not.toContainEqual([10, 12])
    expect(after.apples).not.toBe(before.apples)
    const moved = step(after, () => 0)
    expect(moved.apples).toBe(after.apples)
  })

  test('the cell the tail has just left is free; when the snake grows, the tail stays and counts', () => {
    // A square: the head moves onto the tail's cell.
    const ring: Cell[] = [[5, 5], [5, 6], [6, 6], [6, 5]]
    const moved = step(game({ snake: ring, direction: UP, apples: [[12, 12]] }), () => 0)
    expect(moved.scores).toEqual([])
    expect(head(moved)).toEqual([5, 5])
    const grown = step(game({ snake: ring, direction: UP, apples: [[5, 5], ...far.slice(1)] }), cells([[8, 8], ...far]))
    expect(grown.scores).toEqual([2])
    expect(grown.snake).toEqual(SNAKE_START)
  })

  test('hitting itself ends the game with the score, and a fresh game starts heading right', () => {
    // Eight cells; the head (5, 5) turns up into (4, 5).
    const hook: Cell[] = [[4, 3], [4, 4], [4, 5], [4, 6], [4, 7], [5, 7], [5, 6], [5, 5]]
    const ended = step(game({ snake: hook, direction: UP, scores: [2] }), cells(far))
    expect(ended.scores).toEqual([2, 5])
    expect(ended.snake).toEqual(SNAKE_START)
    expect(ended.direction).toEqual(RIGHT)
    expect(ended.apples).toEqual(far)
    expect(record(ended.scores)).toBe(5)
  })
})

describe('keys', () => {
  test.each([
    ['w', UP], ['ц', UP], ['ArrowUp', UP],
    ['s', DOWN], ['ы', DOWN], ['ArrowDown', DOWN],
    ['d', RIGHT], ['в', RIGHT], ['ArrowRight', RIGHT],
  ] as const)('%s turns a snake heading left to its direction... or keeps it', (key, want) => {
    const moving = game({ direction: want === RIGHT ? UP : LEFT })
    expect(turn(moving, key).direction).toEqual(want)
  })

  test.each(['W', 'A', 'Ц', 'Ф', 'S', 'D', 'x', 'Enter', ' ', 'hasOwnProperty', 'constructor'])('%s does nothing', (key) => {
    const state = game()
    expect(turn(state, key)).toBe(state)
  })

  test('the opposite key is ignored, and so is the key of the direction held', () => {
    const state = game()
    for (const key of ['a', 'ф', 'ArrowLeft', 'd', 'в']) expect(turn(state, key), key).toBe(state)
  })

  test('two quick turns reverse the snake onto itself: the game ends with score 0', () => {
    const turned = turn(turn(game(), 'w'), 'a')
    expect(turned.direction).toEqual(LEFT)
    const ended = step(turned, cells(far))
    expect(ended.scores).toEqual([0])
    expect(record(ended.scores)).toBe(0)
  })
})

describe('apples', () => {
  test('a full board ends the search; one free cell is found even by a source that keeps missing it', () => {
    const all: Cell[] = Array.from({ length: 400 }, (_, i) => [Math.floor(i / 20), i % 20])
    expect(placeApple(all.slice(0, 200), all.slice(200), () => 0.5)).toBeUndefined()
    const open = all.filter(([r, c]) => !(r === 19 && c === 19))
    expect(placeApple(open.slice(0, 3), open.slice(3), () => 0)).toEqual([19, 19])
  })

  test('eating on a board with one free cell left places that one apple and ends', () => {
    const all: Cell[] = Array.from({ length: 400 }, (_, i) => [Math.floor(i / 20), i % 20])
    const last = (cell: Cell) => cell[0] === 19 && cell[1] >= 17
    const snake: Cell[] = [...all.filter((cell) => !last(cell)), [19, 17]]
    const next = step(game({ snake, direction: RIGHT, apples: [[19, 18]] }), () => 0.5)
    expect(next.snake).toHaveLength(399)
    expect(next.apples).toEqual([[19, 19]])
  })
})

describe('drawing', () => {
  test('cell kinds: an apple wins over the snake, then the head, then the body', () => {
    const snake: Cell[] = [[1, 1], [1, 2], [1, 3]]
    const kind = (cell: Cell, apples: Cell[] = []) => snakeCellKind(cell, snake, [1, 3], apples)
    expect([kind([1, 3], [[1, 3]]), kind([1, 3]), kind([1, 1]), kind([2, 2])]).toEqual(['apple', 'head', 'body', undefined])
  })

  test.each([
    [[5, 5], [6, 5], 'down'],
    [[5, 5], [4, 5], 'up'],
    [[5, 5], [5, 6], 'right'],
    [[5, 5], [5, 4], 'left'],
    [[5, 19], [5, 0], undefined],
    [[0, 3], [19, 3], undefined],
  ] as [Cell, Cell, string | undefined][])('a move from %j to %j has the class %s', (from, to, want) => {
    expect(directionClass(from, to)).toBe(want)
  })

  test('the eyes turn with the direction', () => {
    expect([LEFT, RIGHT, UP, DOWN].map(eyesRotation)).toEqual([90, -90, 180, 0])
  })
})
