// The snake game as plain step functions: every change is a new state, and
// every random draw comes from the source the caller passes in.

export const SNAKE_GRID = 20
export const SNAKE_APPLES = 10
export const SNAKE_STEP_MS = 150

/** (row, column), each 0 to SNAKE_GRID - 1, row 0 at the top. */
export type Cell = readonly [number, number]
/** (row change, column change). */
export type Direction = readonly [number, number]
/** A draw in [0, 1), as Math.random gives. */
export type Random = () => number

export const UP: Direction = [-1, 0]
export const DOWN: Direction = [1, 0]
export const LEFT: Direction = [0, -1]
export const RIGHT: Direction = [0, 1]

export const SNAKE_START: readonly Cell[] = [[10, 9], [10, 10], [10, 11]]

// Matched by exact value: an upper-case letter is another key.
export const SNAKE_KEYS: Readonly<Record<string, Direction>> = {
  ArrowUp: UP,
  w: UP,
  ц: UP,
  ArrowDown: DOWN,
  s: DOWN,
  ы: DOWN,
  ArrowLeft: LEFT,
  a: LEFT,
  ф: LEFT,
  ArrowRight: RIGHT,
  d: RIGHT,
  в: RIGHT,
}

export interface SnakeState {
  /** Tail first, head last. */
  snake: readonly Cell[]
  direction: Direction
  apples: readonly Cell[]
  /** Final scores of the games ended during this visit. */
  scores: readonly number[]
}

const sameCell = (a: Cell, b: Cell) => a[0] === b[0] && a[1] === b[1]
const holds = (cells: readonly Cell[], cell: Cell) => cells.some((c) => sameCell(c, cell))
const draw = (random: Random) => Math.min(SNAKE_GRID - 1, Math.floor(random() * SNAKE_GRID))

// Uniform draws would take long to hit the last free cells, and a source
// that repeats itself never would; after this many misses one free cell is
// picked by a single draw instead.
const MAX_DRAWS = 4 * SNAKE_GRID * SNAKE_GRID

/** A free cell for an apple, or undefined when the board has none. */
export function placeApple(snake: readonly Cell[], apples: readonly Cell[], random: Random): Cell | undefined {
  const taken = (cell: Cell) => holds(snake, cell) || holds(apples, cell)
  for (let i = 0; i < MAX_DRAWS; i++) {
    const cell: Cell = [draw(random), draw(random)]
    if (!taken(cell)) return cell
  }
  const free: Cell[] = []
  for (let row = 0; row < SNAKE_GRID; row++) {
    for (let column = 0; column < SNAKE_GRID; column++) if (!taken([row, column])) free.push([row, column])
  }
  if (free.length === 0) return undefined
  return free[Math.min(free.length - 1, Math.floor(random() * free.length))]
}

/** Apples added one by one until there are `SNAKE_APPLES` or no free cell is left. */
function fillApples(snake: readonly Cell[], apples: readonly Cell[], random: Random): Cell[] {
  const out = [...apples]
  while (out.length < SNAKE_APPLES) {
    const cell = placeApple(snake, out, random)
    if (!cell) break
    out.push(cell)
  }
  return out
}

export function newGame(random: Random, scores: readonly number[] = []): SnakeState {
  return { snake: SNAKE_START, direction: RIGHT, apples: fillApples(SNAKE_START, [], random), scores }
}

/**
 * A key press: a snake key that is not the exact opposite of the direction
 * chosen last becomes the direction. Answers the same state when nothing
 * changes (a held key repeating the direction included), so the step timer
 * is not restarted by it.
 */
export function turn(state: SnakeState, key: string): SnakeState {
  if (!Object.hasOwn(SNAKE_KEYS, key)) return state
  const next = SNAKE_KEYS[key]
  const [dr, dc] = state.direction
  if (next[0] + dr === 0 && next[1] + dc === 0) return state
  if (next[0] === dr && next[1] === dc) return state
  return { ...state, direction: next }
}

const wrap = (value: number) => (value + SNAKE_GRID) % SNAKE_GRID

/**
 * One step. Keeps the `apples` list itself when none was eaten, so a change
 * of apples (which restarts the step timer) is a change of that list.
 */
export function step(state: SnakeState, random: Random): SnakeState {
  const head = state.snake[state.snake.length - 1]
  const next: Cell = [wrap(head[0] + state.direction[0]), wrap(head[1] + state.direction[1])]
  const eaten = state.apples.findIndex((apple) => sameCell(apple, next))
  let snake: readonly Cell[]
  let apples = state.apples
  if (eaten >= 0) {
    snake = [...state.snake, next]
    apples = fillApples(snake, state.apples.filter((_, i) => i !== eaten), random)
  } else {
    snake = [...state.snake.slice(1), next]
  }
  // The cell the tail has just left is free; when the snake grew, the tail stayed.
  if (holds(snake.slice(0, -1), next)) return newGame(random, [...state.scores, snake.length - 3])
  return { ...state, snake, apples }
}

export function currentScore(state: SnakeState): number {
  return state.snake.length - 3
}

/** The best score of the ended games, 0 when none is above 0. */
export function record(scores: readonly number[]): number {
  return Math.max(0, ...scores)
}

export type CellKind = 'apple' | 'head' | 'body' | undefined

export function snakeCellKind(cell: Cell, snake: readonly Cell[], head: Cell, apples: readonly Cell[]): CellKind {
  if (holds(apples, cell)) return 'apple'
  if (sameCell(cell, head)) return 'head'
  if (holds(snake, cell)) return 'body'
  return undefined
}

export type DirectionClass = 'up' | 'down' | 'left' | 'right'

/** The class of a move from one cell to the next; a step across an edge gives none. */
export function directionClass(from: Cell, to: Cell): DirectionClass | undefined {
  const dr = to[0] - from[0]
  const dc = to[1] - from[1]
  if (dr === 1 && dc === 0) return 'down'
  if (dr === -1 && dc === 0) return 'up'
  if (dr === 0 && dc === 1) return 'right'
  if (dr === 0 && dc === -1) return 'left'
  return undefined
}

/** The eyes' turn, in degrees, for the direction of motion. */
export function eyesRotation(direction: Direction): number {
  if (direction[1] === -1) return 90
  if (direction[1] === 1) return -90
  if (direction[0] === -1) return 180
  return 0
}
