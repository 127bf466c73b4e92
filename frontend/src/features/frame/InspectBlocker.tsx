import { useEffect } from 'react'

/** Shortcuts that open the web view's developer tools or the page source. */
export function isInspectShortcut(event: Pick<KeyboardEvent, 'key' | 'ctrlKey' | 'shiftKey' | 'metaKey'>): boolean {
  const key = event.key.toLowerCase()
  if (key === 'f12') return true
  const control = event.ctrlKey || event.metaKey
  if (control && event.shiftKey && (key === 'i' || key === 'j' || key === 'c')) return true
  return control && !event.shiftKey && key === 'u'
}

export function InspectBlocker() {
  useEffect(() => {
    const onMenu = (event: MouseEvent) => event.preventDefault()
    const onKey = (event: KeyboardEvent) => {
      if (!isInspectShortcut(event)) return
      event.preventDefault()
      event.stopPropagation()
    }
    window.addEventListener('contextmenu', onMenu, true)
    window.addEventListener('keydown', onKey, true)
    return () => {
      window.removeEventListener('contextmenu', onMenu, true)
      window.removeEventListener('keydown', onKey, true)
    }
  }, [])
  return null
}
