// The own player's core, shared by the player page and the watch-together
// page. It composes one hook per lifetime: the stream engine, gathering
// episodes and sources, progress reports, skip moments and keys; and it holds
// the fade and the settings panel. The pages add their layout and their differences.
import { useCallback, useEffect, useMemo, useRef, useState, useSyncExternalStore } from 'react'
import { useAppDispatch, useAppSelector } from '../../app/hooks'
import type { WatchSave } from '../../shared/types'
import type { AppSocket } from '../appSocket/appSocket'
import {
  selectCurrentAnime,
  selectCurrentEpisode,
  selectCurrentQuality,
  selectCurrentTranslation,
  selectFullscreen,
  selectInternetInfo,
  selectPageProps,
  selectSkips,
} from '../common/commonSelectors'
import { setTitleBarHidden } from '../common/commonSlice'
import { toggleWindowFullscreen } from '../common/windowFullscreen'
import { Fade, FADE_FULL } from './fade'
import type { PlayerLatest, PlayerMode, SettingsMenuState } from './playerTypes'
import { useGathering } from './useGathering'
import { usePlayerKeys } from './usePlayerKeys'
import { useProgressReports } from './useProgressReports'
import { useSkipMoments } from './useSkipMoments'
import { useStreamEngine } from './useStreamEngine'

export type { PlayerMode, SettingsMenuState } from './playerTypes'

export interface PlayerCoreOptions {
  wsRef: Pick<AppSocket, 'current'>
  /** "together": no start positions, no confirmations, the title bar never hides. */
  mode: PlayerMode
  /** While true the keys do nothing but bring the interface back (a focused chat input). */
  keysBlockedRef?: { readonly current: boolean }
}

export function usePlayerCore({ wsRef, mode, keysBlockedRef }: PlayerCoreOptions) {
  const dispatch = useAppDispatch()
  const anime = useAppSelector(selectCurrentAnime)
  const episode = useAppSelector(selectCurrentEpisode)
  const translation = useAppSelector(selectCurrentTranslation)
  const quality = useAppSelector(selectCurrentQuality)
  const skips = useAppSelector(selectSkips)
  const pageProps = useAppSelector(selectPageProps)
  const internetInfo = useAppSelector(selectInternetInfo)
  const fullscreen = useAppSelector(selectFullscreen)

  const [settingsMenuState, setSettingsMenuState] = useState<SettingsMenuState>('')
  const fade = useMemo(() => new Fade(), [])
  const uiHidden = useSyncExternalStore(fade.subscribeVisibility, () => fade.hidden)

  const save: WatchSave | undefined = mode === 'player' ? pageProps?.watch_save : undefined
  // Handlers registered once read the newest values here; filled in below, once every part has its state.
  const latest = useRef<PlayerLatest>(undefined as unknown as PlayerLatest)

  const engine = useStreamEngine({ fade, latest })
  const { videoRef, seekTo, setPlayerVolume, togglePlay } = engine
  const { episodes } = useGathering({ mode, latest, engine, setSettingsMenuState, anime, episode, translation, quality, pageProps })
  latest.current = { anime, episode, translation, episodes, save, fullscreen, volume: engine.volume, duration: engine.duration, internetInfo }

  const toggleFullscreen = useCallback(() => toggleWindowFullscreen(latest.current.fullscreen, dispatch), [dispatch])

  const animeId = anime?.id
  const episodeNumber = episode?.number
  const translationTitle = translation?.title
  useProgressReports({ wsRef, videoRef, latest, animeId, episodeNumber, translationTitle })
  useSkipMoments(animeId, episodeNumber, translationTitle)
  usePlayerKeys({ fade, latest, videoRef, keysBlockedRef, toggleFullscreen, togglePlay, seekTo, setPlayerVolume })

  // The title bar follows the fade on the own player page.
  useEffect(() => {
    if (mode !== 'player') return
    dispatch(setTitleBarHidden(uiHidden))
  }, [dispatch, mode, uiHidden])

  // Leaving the page ends the fade and gives the title bar back.
  useEffect(() => {
    return () => {
      fade.stop()
      dispatch(setTitleBarHidden(false))
    }
  }, [dispatch, fade])

  const wake = useCallback(() => fade.set(FADE_FULL), [fade])

  return {
    videoRef,
    pausedRef: engine.pausedRef,
    fade,
    uiHidden,
    wake,
    anime,
    episode,
    translation,
    quality,
    skips,
    episodes,
    time: engine.time,
    duration: engine.duration,
    paused: engine.paused,
    waiting: engine.waiting,
    stalled: engine.stalled,
    bufferTarget: engine.bufferTarget,
    volume: engine.volume,
    speed: engine.speed,
    setSpeed: engine.setSpeed,
    settingsMenuState,
    setSettingsMenuState,
    fullscreen,
    play: engine.play,
    pause: engine.pause,
    togglePlay,
    seekTo,
    setPlayerVolume,
    toggleFullscreen,
    togglePictureInPicture: engine.togglePictureInPicture,
    pictureInPicture: engine.pictureInPicture,
  }
}

export type PlayerCore = ReturnType<typeof usePlayerCore>
