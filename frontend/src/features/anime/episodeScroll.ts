import type { Rect, Virtualizer } from '@tanstack/react-virtual'

export const EPISODE_ROW_HEIGHT = 52
export const EPISODE_OVERSCAN = 8
/** The scroll box's greatest height, as a share of the window's. */
export const EPISODE_SCROLL_MAX_VH = 70

/**
 * The scroll box's size before layout: as high as its rows, at most its share
 * of the window. The first render then draws the rows that will show, with no
 * second render once the box is measured.
 */
export function expectedScrollRect(count: number, windowHeight: number): Rect {
  return { width: 0, height: Math.min(Math.round((windowHeight * EPISODE_SCROLL_MAX_VH) / 100), count * EPISODE_ROW_HEIGHT) }
}

/**
 * The scroll box's size from the engine's own reports, which come with each
 * layout: read at mount, it would force the whole page's layout in the middle
 * of the page's first render. Without resize reports it is read once; while
 * the box is not laid out (its page not shown yet) nothing is reported.
 */
export function observeLaidOutRect(instance: Virtualizer<HTMLDivElement, Element>, report: (rect: Rect) => void): (() => void) | undefined {
  const element = instance.scrollElement
  if (!element) return undefined
  const read = () => report({ width: element.clientWidth, height: element.clientHeight })
  if (typeof ResizeObserver === 'undefined') {
    read()
    return undefined
  }
  // A page drawn ahead (out of the document until shown) has no size yet:
  // the rows expected stay until it is shown.
  const observer = new ResizeObserver(() => {
    if (element.getClientRects().length > 0) read()
  })
  observer.observe(element, { box: 'content-box' })
  return () => observer.disconnect()
}
