import { useEffect, useState, type Dispatch, type SetStateAction } from 'react'
import { useAppSelector } from '../../app/hooks'
import type { Episode } from '../../shared/types'
import { isEpisodeDownloaded, loadDownloadedEpisodes } from './downloadFiles'
import { findEpisodeTask, taskPercent } from './downloadManager'
import { selectCurrentAnime } from '../common/commonSelectors'
import { selectDownloadTasks } from '../videos/videosSelectors'

export interface EpisodeDownloadButtonProps {
  episode: Episode
  setDwDiagOpen: Dispatch<SetStateAction<boolean>>
}

/** The episode row's download button: progress, downloaded mark, or the icon that opens the dialog. */
export function EpisodeDownloadButton({ episode, setDwDiagOpen }: EpisodeDownloadButtonProps) {
  const anime = useAppSelector(selectCurrentAnime)
  const tasks = useAppSelector(selectDownloadTasks)
  const [downloaded, setDownloaded] = useState(false)
  const animeId = anime?.id

  useEffect(() => {
    if (animeId === undefined) return
    let gone = false
    void loadDownloadedEpisodes().then((list) => {
      if (!gone) setDownloaded(isEpisodeDownloaded(list, animeId, episode.number))
    })
    return () => {
      gone = true
    }
  }, [tasks, animeId, episode.number])

  const task = anime ? findEpisodeTask(tasks, anime, episode) : undefined
  let content
  if (task) content = <p className="download_button_text">{taskPercent(task)}%</p>
  else if (downloaded) content = <span className="material-symbols-rounded downloaded">download_done</span>
  else content = <span className="material-symbols-rounded">download</span>

  return (
    <div
      className="ilap-episode-button"
      onClick={(event) => {
        // The row's own click opens the player.
        event.stopPropagation()
        setDwDiagOpen((open) => !open)
      }}
    >
      {content}
    </div>
  )
}
