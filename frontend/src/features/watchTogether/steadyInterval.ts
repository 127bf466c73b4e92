// A timer for the room's state that keeps its period while the window is minimised: the engine
// throttles a hidden page's timers (a one-second interval fires every two seconds), not a worker's.

/** Calls `run` every `periodMs` until the returned function is called. Main thread. */
export function steadyInterval(run: () => void, periodMs: number): () => void {
  let worker: Worker | undefined
  try {
    worker = typeof Worker === 'undefined' ? undefined : new Worker(new URL('./beat.worker.ts', import.meta.url), { type: 'module' })
  } catch {
    worker = undefined
  }
  if (!worker) {
    const timer = setInterval(run, periodMs)
    return () => clearInterval(timer)
  }
  const beat = worker
  beat.onmessage = () => run()
  beat.postMessage(periodMs)
  return () => beat.terminate()
}
