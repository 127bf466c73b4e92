import { useEffect, useState, type ReactNode } from 'react'
import { highlightParts } from './highlight'
import { titleMatches } from './sections'

// A class no rule names: swapping it in for a moment restarts the highlight's entrance animation.
const RESTART_CLASS = 'queried-setting-restart'
const RESTART_MS = 10

export function HighlightedText({ text, search, highlightClass }: { text: string; search: string; highlightClass: string }) {
  const [restarting, setRestarting] = useState(false)
  useEffect(() => {
    setRestarting(true)
    const timer = setTimeout(() => setRestarting(false), RESTART_MS)
    return () => clearTimeout(timer)
  }, [search])

  const parts = highlightParts(text, search)
  if (!parts) return <>{text}</>
  const partClass = restarting ? RESTART_CLASS : highlightClass
  return (
    <span className="queried">
      {parts.map((part, i) => (part.match ? <span key={i} className={partClass}>{part.text}</span> : <span key={i}>{part.text}</span>))}
    </span>
  )
}

export function SettingSection({ title, search, children }: { title: string; search: string; children: ReactNode }) {
  if (!titleMatches(title, search)) return null
  return (
    <>
      <div className="index-page-block-title search-page-block-title settings-setting-title">
        <HighlightedText text={title} search={search} highlightClass="queried-setting" />
      </div>
      {children}
    </>
  )
}
