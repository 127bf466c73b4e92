// Progress reports of the own player: the platform and the app socket, every
// 14.1 s while the position is above 0, for as long as an episode plays.
import { useEffect, type RefObject } from 'react'
import type { AppSocket } from '../appSocket/appSocket'
import { PROGRESS_PERIOD_MS, watchDataMessage, watchSaveBody } from './reports'
import type { LatestRef } from './playerTypes'
import { saveWatchProgress } from './requests'

export interface ProgressReportOptions {
  wsRef: Pick<AppSocket, 'current'>
  videoRef: RefObject<HTMLVideoElement>
  latest: LatestRef
  animeId: number | undefined
  episodeNumber: number | undefined
  translationTitle: string | undefined
}

export function useProgressReports({ wsRef, videoRef, latest, animeId, episodeNumber, translationTitle }: ProgressReportOptions) {
  useEffect(() => {
    if (animeId === undefined || episodeNumber === undefined) return
    const timer = setInterval(() => {
      const video = videoRef.current
      const { anime, episode, translation, duration } = latest.current
      if (!video || !anime || !episode || !(video.currentTime > 0)) return
      const title = translation?.title ?? ''
      saveWatchProgress(watchSaveBody(anime, episode, title, video.currentTime, duration)).catch(() => undefined)
      const socket = wsRef.current
      if (socket) socket.send(watchDataMessage(anime, episode, title, video.currentTime)).catch(() => undefined)
    }, PROGRESS_PERIOD_MS)
    return () => clearInterval(timer)
  }, [animeId, episodeNumber, translationTitle, latest, videoRef, wsRef])
}
