import { useEffect, useState } from 'react'
import { levelShare } from './level'

const SHARE_DELAY_MS = 200

export function LevelProgress({ level, exp }: { level?: number; exp?: number }) {
  const [share, setShare] = useState(0)

  // The bar starts empty and grows into place; the stylesheet animates it.
  useEffect(() => {
    if (!level || !exp) return
    const timer = setTimeout(() => setShare(levelShare(level, exp)), SHARE_DELAY_MS)
    return () => clearTimeout(timer)
  }, [level, exp])

  const shown = typeof level === 'number' && Number.isFinite(level) ? level : 0
  return (
    <div className="profile-level-progress" title={`${share}%`}>
      <div className="level-progress-lvl">{shown}</div>
      <div className="level-progress-line">
        <div className="level-progress-line-done" style={{ width: share * 1.1 }} />
      </div>
      <div className="level-progress-lvl">{shown + 1}</div>
    </div>
  )
}
