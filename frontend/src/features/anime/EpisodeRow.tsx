import { memo, useState, type Dispatch, type MouseEvent, type ReactNode, type SetStateAction } from 'react'
import type { Episode } from '../../shared/types'

/** What the row's download button and dialog are given: the episode and the dialog-open flag they share. */
export interface EpisodeDownloadSlotProps {
  episode: Episode
  dwDiagOpen: boolean
  setDwDiagOpen: Dispatch<SetStateAction<boolean>>
}

export type EpisodeDownloadSlot = (props: EpisodeDownloadSlotProps) => ReactNode

export interface EpisodeRowProps {
  episode: Episode
  index: number
  /** Starts watching this episode. */
  onWatch: (episode: Episode) => void
  /** Records the clicked button's window position and toggles the episode menu. */
  onMenu: (position: { x: number; y: number }) => void
  /** The download button and its dialog. */
  download?: EpisodeDownloadSlot
}

// A row draws again only when its own props change, not with every change of
// the page around it (the poster's tint, the loader, a fresh title record).
export const EpisodeRow = memo(function EpisodeRow({ episode, index, onWatch, onMenu, download }: EpisodeRowProps) {
  const [dwDiagOpen, setDwDiagOpen] = useState(false)
  const translations = Array.isArray(episode.translations) ? episode.translations.length : 0
  const openMenu = (event: MouseEvent<HTMLButtonElement>) => {
    event.stopPropagation()
    const box = event.currentTarget.getBoundingClientRect()
    onMenu({ x: box.left, y: box.top })
  }
  return (
    <div className="immersive-list-anime-page-episodes-episode" onClick={() => onWatch(episode)}>
      <div className="ilap-episode-left">
        <p className="immersive-list-anime-page-episodes-episode-index">{index + 1}</p>
        <div className="immersive-list-anime-page-episodes-episode-info">
          <p className="immersive-list-anime-page-episodes-episode-title">{episode.number} эпизод</p>
          <p className="immersive-list-anime-page-episodes-episode-desc">{translations} озвучек</p>
        </div>
      </div>
      <div className="ilap-episode-right">
        {download?.({ episode, dwDiagOpen, setDwDiagOpen })}
        <button className="ilap-episode-button" onClick={openMenu}>
          <span className="material-symbols-rounded">more_horiz</span>
        </button>
      </div>
    </div>
  )
})
