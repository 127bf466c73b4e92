// The own player's keys, on release, anywhere in the window, while the page is shown.
import { useEffect, type RefObject } from 'react'
import type { Fade } from './fade'
import { FADE_FULL } from './fade'
import { keyAction } from './keys'
import type { LatestRef } from './playerTypes'

export interface PlayerKeyOptions {
  fade: Fade
  latest: LatestRef
  videoRef: RefObject<HTMLVideoElement>
  /** While true the keys do nothing but bring the interface back (a focused chat input). */
  keysBlockedRef?: { readonly current: boolean }
  toggleFullscreen: () => unknown
  togglePlay: () => void
  seekTo: (t: unknown) => void
  setPlayerVolume: (v: unknown) => void
}

export function usePlayerKeys({ fade, latest, videoRef, keysBlockedRef, toggleFullscreen, togglePlay, seekTo, setPlayerVolume }: PlayerKeyOptions) {
  useEffect(() => {
    const onKey = (event: KeyboardEvent) => {
      const action = keyAction(event.key, latest.current.fullscreen)
      if (!action) return
      fade.set(FADE_FULL)
      if (keysBlockedRef?.current) return
      event.preventDefault()
      const video = videoRef.current
      if (action.kind === 'fullscreen') void toggleFullscreen()
      else if (action.kind === 'play') togglePlay()
      else if (action.kind === 'seek') seekTo((video?.currentTime ?? 0) + action.by)
      else setPlayerVolume(action.to(latest.current.volume))
    }
    window.addEventListener('keyup', onKey)
    return () => window.removeEventListener('keyup', onKey)
  }, [fade, keysBlockedRef, latest, seekTo, setPlayerVolume, toggleFullscreen, togglePlay, videoRef])
}
