import { useCallback, useRef, useState } from 'react'

// A count from the server sets how many page numbers are drawn; a wild one
// must not draw millions.
const MAX_PAGES = 10_000

export function pageCount(count: unknown, size: number): number {
  if (typeof count !== 'number' || !Number.isFinite(count) || count <= 0) return 0
  return Math.min(Math.ceil(count / size), MAX_PAGES)
}

/** One clickable number per page; the page shown is not marked. */
export function Pager({ pages, onPick }: { pages: number; onPick: (page: number) => void }) {
  return (
    <div className="pages-list">
      {Array.from({ length: pages }, (_, i) => (
        <div key={i} className="pages-list-page" onClick={() => onPick(i)}>
          {i + 1}
        </div>
      ))}
    </div>
  )
}

/**
 * A list loaded a page at a time. Asking for the page shown once a page has
 * arrived does nothing; answers apply in the order they arrive, and a failure
 * keeps what was shown.
 */
export function usePagedList<T>(fetchPage: (page: number) => Promise<T>, onArrive: (answer: T) => void) {
  const [loading, setLoading] = useState(false)
  // The last request failed: with nothing shown, the list says so.
  const [failed, setFailed] = useState(false)
  const [answer, setAnswer] = useState<T | undefined>(undefined)
  const shown = useRef({ page: 0, arrived: false })
  const latest = useRef({ fetchPage, onArrive })
  latest.current = { fetchPage, onArrive }

  const load = useCallback((page: number) => {
    if (shown.current.page === page && shown.current.arrived) return
    shown.current.page = page
    setLoading(true)
    latest.current.fetchPage(page).then(
      (arrived) => {
        shown.current.arrived = true
        setAnswer(arrived)
        setFailed(false)
        setLoading(false)
        latest.current.onArrive(arrived)
      },
      () => {
        setFailed(true)
        setLoading(false)
      },
    )
  }, [])

  return { answer, loading, failed, load }
}
