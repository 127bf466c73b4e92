// A worker's timers run on while the window is hidden; the page's own are throttled there.
const scope = self as unknown as { onmessage: ((event: MessageEvent<number>) => void) | null; postMessage(value: number): void }
let timer: ReturnType<typeof setInterval> | undefined
scope.onmessage = (event) => {
  clearInterval(timer)
  const period = Number(event.data)
  if (Number.isFinite(period) && period > 0) timer = setInterval(() => scope.postMessage(0), period)
}
