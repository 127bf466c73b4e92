import { useCallback, useEffect, useReducer, useRef, useState } from 'react'
import {
  currentScore,
  directionClass,
  eyesRotation,
  newGame,
  record,
  SNAKE_GRID,
  SNAKE_STEP_MS,
  snakeCellKind,
  step,
  turn,
  type Cell,
  type Random,
  type SnakeState,
} from './snake'

type Action = { type: 'step'; random: Random } | { type: 'key'; key: string }

function reducer(state: SnakeState, action: Action): SnakeState {
  return action.type === 'step' ? step(state, action.random) : turn(state, action.key)
}

const CELLS: Cell[] = Array.from({ length: SNAKE_GRID * SNAKE_GRID }, (_, i) => [Math.floor(i / SNAKE_GRID), i % SNAKE_GRID])

const random: Random = () => Math.random()

/** The page "snake": the game on a 20 x 20 board, played with WASD or the arrows. */
export function SnakeGame() {
  const [state, dispatch] = useReducer(reducer, random, newGame)
  const [cellSize, setCellSize] = useState(0)
  const board = useRef<HTMLDivElement>(null)

  const measure = useCallback(() => {
    if (board.current) setCellSize(board.current.getBoundingClientRect().height / SNAKE_GRID)
  }, [])

  useEffect(measure, [measure])

  useEffect(() => {
    const onKey = (event: KeyboardEvent) => {
      measure()
      dispatch({ type: 'key', key: event.key })
    }
    window.addEventListener('keydown', onKey)
    return () => window.removeEventListener('keydown', onKey)
  }, [measure])

  // A turn, an eaten apple or a new game starts the period again.
  useEffect(() => {
    const timer = setInterval(() => dispatch({ type: 'step', random }), SNAKE_STEP_MS)
    return () => clearInterval(timer)
  }, [state.direction, state.apples])

  const { snake, apples, direction } = state
  const head = snake[snake.length - 1]
  const tail = snake[0]
  const best = record(state.scores)

  const content = (cell: Cell) => {
    const kind = snakeCellKind(cell, snake, head, apples)
    if (kind === 'apple') return <div className="cell_apple" />
    if (kind === 'head') {
      const towards = directionClass(snake[snake.length - 2], head)
      return (
        <div className={towards ? `cell_head ${towards}` : 'cell_head'}>
          <div className="cell_head_eyes" style={{ transform: `rotate(${eyesRotation(direction)}deg)` }}>
            <div className="snake_eye" />
            <div className="snake_eye" />
          </div>
        </div>
      )
    }
    if (kind === 'body') {
      const away = cell[0] === tail[0] && cell[1] === tail[1] ? directionClass(tail, snake[1]) : undefined
      return <div className={away ? `cell_body ${away}` : 'cell_body'} />
    }
    return null
  }

  return (
    <div className="snake-game">
      <div className="snake-field" ref={board}>
        {CELLS.map((cell) => (
          <div
            key={cell[0] * SNAKE_GRID + cell[1]}
            className="cell"
            style={{ width: cellSize, height: cellSize, background: (cell[0] + cell[1]) % 2 === 0 ? '#333' : '#373737' }}
          >
            {content(cell)}
          </div>
        ))}
      </div>
      <div className="snake-info">
        <p>score: {currentScore(state)}</p>
        {best > 0 && <p style={{ fontSize: 12, marginTop: 1 }}>record: {best}</p>}
        <p className="snake-info-sm">УПРАВЛЕНИЕ:</p>
        <p className="snake-info-sm">WASD / СТРЕЛОЧКИ</p>
        <p className="snake-info-sm">MADE IN RUSSIA WITH CHATGPT</p>
      </div>
    </div>
  )
}
