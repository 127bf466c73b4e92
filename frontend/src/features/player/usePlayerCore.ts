// The own player's core, shared by the player page and the watch-together
// page: episodes and translation, gathering sources, starting streams with
// hls.js, the end-of-episode rule, progress reports, skip moments, controls,
// keys and the fade. The pages add their layout and their differences.
import Hls, { type ErrorData } from 'hls.js'
import { useCallback, useEffect, useMemo, useRef, useState, useSyncExternalStore } from 'react'
import { apiClient } from '../../app/composition'
import { apiPath } from '../../api/path'
import { useAppDispatch, useAppSelector } from '../../app/hooks'
import { updateRichPresence } from '../../persistence/commands'
import { setStoredItem } from '../../persistence/localStorage'
import { getPreferredTranslation } from '../../persistence/settings'
import { downloadTaskTitle } from '../../shared/helpers'
import { describeError, logFailure } from '../../shared/log'
import type { Episode, VideoSource, WatchSave } from '../../shared/types'
import type { AppSocket } from '../appSocket/appSocket'
import {
  setCurrentEpisode,
  setCurrentQualities,
  setCurrentQuality,
  setCurrentTranslation,
  setPage,
  setPlayerMessage,
  setSkips,
  setTitleBarHidden,
} from '../common/commonSlice'
import { toggleWindowFullscreen } from '../common/windowFullscreen'
import { cancelTask } from '../videos/videosSlice'
import { Fade } from './fade'
import {
  chooseEpisode,
  chooseSource,
  chooseTranslation,
  deadStartMessage,
  FADE_FULL,
  filterSkips,
  hlsConfig,
  hlsErrorAction,
  keyAction,
  MESSAGES,
  nextAtEnd,
  noMaterialOffer,
  noMaterialQuestion,
  ONLY_AUTH,
  presenceTexts,
  PROGRESS_PERIOD_MS,
  saveFor,
  SEEK_END_MARGIN_S,
  seekEndsEpisode,
  seekTarget,
  skipsCategory,
  START_DURATION,
  startPositionFor,
  StartWatch,
  storedVolume,
  volumeValue,
  watchDataMessage,
  watchSaveBody,
} from './playback'
import { AUTO_QUALITY, buildMasterUrl, compareQualityDesc, getCachedSources, getVideoSources } from './sources'
import { isEpisode, listOf } from '../../shared/records'
import { selectCurrentAnime, selectCurrentEpisode, selectCurrentQuality, selectCurrentTranslation, selectFullscreen, selectInternetInfo, selectPageProps, selectSkips } from '../common/commonSelectors'

export type PlayerMode = 'player' | 'together'
export type SettingsMenuState = '' | 'menu' | 'speed' | 'quality' | 'other' | 'episodes' | 'translations' | 'test'

export interface PlayerCoreOptions {
  wsRef: Pick<AppSocket, 'current'>
  /** "together": no start positions, no confirmations, the title bar never hides. */
  mode: PlayerMode
  /** While true the keys do nothing but bring the interface back (a focused chat input). */
  keysBlockedRef?: { readonly current: boolean }
}

const CLEAR_BUFFER_DELAY_MS = 500
const START_WATCH_PERIOD_MS = 1_000

// Only the document knows whether this engine has picture-in-picture at all.
const pictureInPictureAvailable = () => typeof document !== 'undefined' && document.pictureInPictureEnabled === true

// hls.js keeps its media source in the buffer controller; the element only has an object address of it.
function mediaSourceOf(hls: Hls): MediaSource | undefined {
  return (hls as unknown as { bufferController?: { mediaSource?: MediaSource | null } }).bufferController?.mediaSource ?? undefined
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

  const [episodes, setEpisodes] = useState<Episode[]>([])
  const [time, setTime] = useState(0)
  const [duration, setDuration] = useState(START_DURATION)
  const [paused, setPaused] = useState(true)
  const [waiting, setWaiting] = useState(false)
  const [bufferTarget, setBufferTarget] = useState(0)
  const [volume, setVolume] = useState(storedVolume)
  const [speed, setSpeed] = useState(1)
  const [settingsMenuState, setSettingsMenuState] = useState<SettingsMenuState>('')

  const videoRef = useRef<HTMLVideoElement>(null)
  const hlsRef = useRef<Hls | undefined>(undefined)
  const lastStartedRef = useRef<string | undefined>(undefined)
  const gatheringRef = useRef(0)
  // A quality left in the store by an earlier page must not start before this page chose one.
  const appliedRef = useRef(false)
  const pausedRef = useRef(true)
  // The viewer paused since the last start: the stream library's attach must not play over it.
  const heldRef = useRef(false)
  // What the last start played, so a quality change in it starts where the viewer is.
  const playingRef = useRef<{ animeId: number; episode: number; translation: string } | undefined>(undefined)
  // The end rule of the last start; a seek to the end runs it.
  const endRuleRef = useRef<(() => void) | undefined>(undefined)
  // Titles per episode whose sources came back empty in this page's life.
  const failedRef = useRef(new Set<string>())
  const startWatchRef = useRef<{ watch: StartWatch; timer: ReturnType<typeof setInterval> } | undefined>(undefined)
  const lastErrorTypeRef = useRef<string | undefined>(undefined)
  const timersRef = useRef(new Set<ReturnType<typeof setTimeout>>())
  const fade = useMemo(() => new Fade(), [])
  const uiHidden = useSyncExternalStore(fade.subscribeVisibility, () => fade.hidden)

  const save: WatchSave | undefined = mode === 'player' ? pageProps?.watch_save : undefined
  // Handlers registered once read the newest values here.
  const latest = useRef({ anime, episode, translation, episodes, save, fullscreen, volume, duration, internetInfo })
  latest.current = { anime, episode, translation, episodes, save, fullscreen, volume, duration, internetInfo }

  const later = useCallback((run: () => void, ms: number) => {
    const timer = setTimeout(() => {
      timersRef.current.delete(timer)
      run()
    }, ms)
    timersRef.current.add(timer)
  }, [])

  const markPaused = useCallback((value: boolean) => {
    pausedRef.current = value
    setPaused(value)
  }, [])

  const startVideo = useCallback(() => {
    const video = videoRef.current
    if (!video) return
    // Older engines answer play() with nothing instead of a promise.
    Promise.resolve()
      .then(() => video.play())
      .then(() => markPaused(false), () => undefined)
  }, [markPaused])

  /** The viewer's play (or the room owner's). Main thread. */
  const play = useCallback(() => {
    heldRef.current = false
    startVideo()
  }, [startVideo])

  /** The viewer's pause, which stands until the viewer plays or another stream starts. Main thread. */
  const pause = useCallback(() => {
    heldRef.current = true
    videoRef.current?.pause()
    markPaused(true)
  }, [markPaused])

  const seekTo = useCallback((t: unknown) => {
    const video = videoRef.current
    if (!video) return
    const target = seekTarget(t, latest.current.duration)
    if (target === undefined) return
    // The engine answers a seek to the very end by playing on from 0: the end is the end rule's.
    if (seekEndsEpisode(target, video.duration)) {
      video.pause()
      markPaused(true)
      video.currentTime = Math.max(video.duration - SEEK_END_MARGIN_S, 0)
      setTime(video.duration)
      endRuleRef.current?.()
      return
    }
    video.currentTime = target
    setTime(target)
  }, [markPaused])

  const setPlayerVolume = useCallback((v: unknown) => {
    const value = volumeValue(v)
    if (value === undefined) return
    setStoredItem('volume', String(value))
    setVolume(value)
    latest.current.volume = value
    if (videoRef.current) videoRef.current.volume = value / 100
  }, [])

  const togglePlay = useCallback(() => {
    const video = videoRef.current
    if (video?.paused) play()
    else pause()
    fade.set(FADE_FULL)
  }, [fade, play, pause])

  const toggleFullscreen = useCallback(() => toggleWindowFullscreen(latest.current.fullscreen, dispatch), [dispatch])

  const togglePictureInPicture = useCallback(async () => {
    const video = videoRef.current
    try {
      if (document.pictureInPictureElement) await document.exitPictureInPicture()
      else if (document.pictureInPictureEnabled && video) await video.requestPictureInPicture()
    } catch (error) {
      logFailure('Картинка в картинке недоступна:', error)
    }
  }, [])

  const clearVideoBuffer = useCallback(() => {
    const hls = hlsRef.current
    if (!hls?.media) return
    hls.stopLoad()
    later(() => {
      if (hlsRef.current !== hls || !hls.media) return
      try {
        const buffer = mediaSourceOf(hls)?.sourceBuffers[0]
        if (buffer) {
          buffer.abort()
          if (buffer.buffered.length > 0) buffer.remove(buffer.buffered.start(0), buffer.buffered.end(buffer.buffered.length - 1))
        }
        console.log('Buffer successfully cleared')
      } catch (error) {
        console.error('Error clearing buffer: ', describeError(error))
      }
      hls.startLoad()
      if (!heldRef.current) startVideo()
    }, CLEAR_BUFFER_DELAY_MS)
  }, [later, startVideo])

  const endStartWatch = useCallback(() => {
    if (startWatchRef.current) clearInterval(startWatchRef.current.timer)
    startWatchRef.current = undefined
  }, [])

  const onHlsError = useCallback((data: Pick<ErrorData, 'fatal' | 'type' | 'details'>) => {
    console.log('HLS error:', data.type, data.details, data.fatal ? 'fatal' : '')
    lastErrorTypeRef.current = data.type
    const action = hlsErrorAction(data)
    // A fatal error's own policy holds; the dead-start watch has nothing left to say.
    if (data.fatal) endStartWatch()
    if (action.kind === 'message') {
      dispatch(setPlayerMessage(action.message))
      if (action.recoverMedia) hlsRef.current?.recoverMediaError()
    } else if (action.kind === 'destroy') {
      hlsRef.current?.destroy()
      hlsRef.current = undefined
    } else if (action.kind === 'clear-buffer') {
      console.warn('Buffer full error encountered, attempting to recover')
      clearVideoBuffer()
    }
  }, [clearVideoBuffer, dispatch, endStartWatch])

  // A start that neither plays nor moves on gets the error's message and no more retries of its address.
  const watchStart = useCallback(() => {
    endStartWatch()
    lastErrorTypeRef.current = undefined
    const watch = new StartWatch(performance.now())
    const timer = setInterval(() => {
      if (!watch.due(performance.now())) return
      endStartWatch()
      console.warn('Nothing played since the start; the stream is given up')
      hlsRef.current?.destroy()
      hlsRef.current = undefined
      setWaiting(false)
      dispatch(setPlayerMessage(deadStartMessage(lastErrorTypeRef.current)))
    }, START_WATCH_PERIOD_MS)
    startWatchRef.current = { watch, timer }
    return watch
  }, [dispatch, endStartWatch])

  const startPlayback = useCallback((address: string, startSave?: WatchSave) => {
    if (address === lastStartedRef.current) return
    if (!address) {
      dispatch(setPlayerMessage(MESSAGES.notFoundTry))
      return
    }
    if (address === ONLY_AUTH) {
      dispatch(setPlayerMessage(MESSAGES.onlyAuth))
      return
    }
    const video = videoRef.current
    if (!video) return
    // The end rule works on what was current when this address started.
    const started = { episode: latest.current.episode, episodes: latest.current.episodes, title: latest.current.translation?.title ?? '' }
    const { anime: startedAnime } = latest.current
    playingRef.current =
      startedAnime && started.episode ? { animeId: Number(startedAnime.id), episode: started.episode.number, translation: started.title } : undefined
    heldRef.current = false
    setBufferTarget(0)
    const wanted = startSave ? Math.round(startSave.time) : 0
    if (Hls.isSupported()) {
      hlsRef.current?.destroy()
      const config = hlsConfig(startSave)
      const hls = new Hls(config)
      hlsRef.current = hls
      const watch = watchStart()
      hls.on(Hls.Events.MEDIA_ATTACHED, () => {
        if (!heldRef.current) startVideo()
      })
      hls.on(Hls.Events.ERROR, (_event, data) => onHlsError(data))
      hls.on(Hls.Events.FRAG_LOADING, (_event, data) => setBufferTarget(data.targetBufferTime ?? 0))
      hls.on(Hls.Events.LEVEL_SWITCHED, (_event, data) => console.log('Выбран уровень:', data.level))
      hls.on(Hls.Events.MANIFEST_PARSED, () => watch.step('manifest', performance.now()))
      hls.on(Hls.Events.LEVEL_LOADED, () => watch.step('level', performance.now()))
      hls.on(Hls.Events.FRAG_LOADED, () => watch.step('fragment', performance.now()))
      // A start at or past the stream's end would end it before anything plays (and tearing that down
      // crashes the engine's media pipeline). The first level's length is known here, before the
      // stream controller places its first load; hls.js has no public setter for that place.
      hls.once(Hls.Events.LEVEL_UPDATED, (_event, data) => {
        const decided = startPositionFor(wanted, data.details.totalduration)
        if (decided === wanted) return
        const controller = (hls as unknown as { streamController?: { startPosition?: number } }).streamController
        if (controller && typeof controller.startPosition === 'number') controller.startPosition = decided
        else hls.startLoad(decided)
      })
      lastStartedRef.current = address
      if (address.includes('.mp4')) {
        video.preload = 'metadata'
        video.src = address
        if (wanted > 0) {
          video.addEventListener('loadedmetadata', () => {
            if (hlsRef.current === hls) video.currentTime = startPositionFor(wanted, video.duration)
          }, { once: true })
        }
      } else {
        hls.loadSource(address)
        hls.attachMedia(video)
      }
    } else if (video.canPlayType('application/vnd.apple.mpegurl')) {
      lastStartedRef.current = address
      video.src = address
      watchStart()
    } else {
      return
    }
    setPlayerVolume(storedVolume())
    // Assigned, not added: handlers of earlier starts must not fire as well.
    video.ontimeupdate = () => {
      setTime(video.currentTime)
      if (Number.isFinite(video.duration) && video.duration > 0) setDuration(video.duration)
      pausedRef.current = video.paused
      setPaused(video.paused)
    }
    video.onwaiting = () => setWaiting(true)
    video.onloadeddata = () => startWatchRef.current?.watch.settle()
    video.onplaying = () => {
      startWatchRef.current?.watch.settle()
      setWaiting(false)
      dispatch(setPlayerMessage(''))
    }
    const endRule = (time: number) => {
      const next = nextAtEnd(time, video.duration, started.episode, started.episodes, started.title)
      if (next) dispatch(setCurrentEpisode(next))
    }
    endRuleRef.current = () => endRule(video.duration)
    video.onended = () => endRule(video.currentTime)
    startVideo()
    fade.start(() => !(videoRef.current?.paused ?? true))
  }, [dispatch, fade, onHlsError, setPlayerVolume, startVideo, watchStart])

  const cancelDownloadOf = useCallback((source: VideoSource) => {
    const { anime, episode, translation } = latest.current
    if (!anime || !episode) return
    dispatch(cancelTask({ title: downloadTaskTitle(anime, episode, translation?.title ?? '', source.quality), src: '' }))
  }, [dispatch])

  const setPresence = useCallback(() => {
    const { anime, episode, translation } = latest.current
    if (!anime || !episode) return
    const texts = presenceTexts(anime, episode, translation?.title ?? '')
    void updateRichPresence(texts.details, texts.state)
  }, [])

  const askNoMaterial = useCallback((kind: 'empty' | 'no-address') => {
    const { episode, translation } = latest.current
    // The translation that just failed is never offered again for this episode, so "Yes" cannot loop.
    const key = (title: string) => `${episode?.number ?? ''}|${title}`
    if (translation) failedRef.current.add(key(translation.title))
    const failed = new Set((episode?.translations ?? []).map((t) => t.title).filter((title) => failedRef.current.has(key(title))))
    const offer = noMaterialOffer(episode, failed)
    if (offer.kind === 'none') {
      dispatch(setPlayerMessage(MESSAGES.notFoundChange))
      return
    }
    const alternative = offer.kind === 'translation' ? offer.translation : undefined
    if (window.confirm(noMaterialQuestion(alternative))) {
      if (alternative) dispatch(setCurrentTranslation(alternative))
      else dispatch(setPage({ page: 'player-kodik' }))
    } else if (alternative || kind === 'empty') {
      dispatch(setPlayerMessage(MESSAGES.notFoundChange))
    }
  }, [dispatch])

  const applyQualities = useCallback((list: readonly VideoSource[]) => {
    const { anime, episode, save } = latest.current
    if (!anime || !episode) return
    // Store lists are frozen: sort a copy.
    const sorted = [...list].sort(compareQualityDesc)
    const chosen = chooseSource(sorted)
    if (mode === 'together' && !chosen) {
      dispatch(setCurrentQualities(sorted))
      dispatch(setCurrentQuality(undefined))
      dispatch(setPlayerMessage(MESSAGES.notFoundTry))
      setPresence()
      return
    }
    if (sorted.length === 0) {
      askNoMaterial('empty')
      return
    }
    setSettingsMenuState('')
    dispatch(setCurrentQualities(sorted))
    if (!chosen) {
      askNoMaterial('no-address')
      return
    }
    appliedRef.current = true
    dispatch(setCurrentQuality(chosen))
    startPlayback(chosen.src, saveFor(save, anime, episode))
    cancelDownloadOf(chosen)
    setPresence()
  }, [askNoMaterial, cancelDownloadOf, dispatch, mode, setPresence, startPlayback])

  // Nothing of an earlier player visit starts here.
  useEffect(() => {
    dispatch(setCurrentQuality(undefined))
  }, [dispatch])

  // The episode list, then the episode and translation to start with.
  useEffect(() => {
    if (!anime) return
    let live = true
    apiClient
      .get(apiPath`episodes/anime/${anime.id}/external`)
      .then((answer) => {
        const list = listOf(answer.data, isEpisode)
        if (!live || list.length === 0) return
        setEpisodes(list)
        const first = chooseEpisode(list, anime.id, latest.current.save)
        if (!first) return
        dispatch(setCurrentEpisode(first))
        dispatch(setCurrentTranslation(chooseTranslation(first, getPreferredTranslation(first.anime_id))))
      })
      .catch((error) => logFailure('Ошибка загрузки серий:', error))
    return () => {
      live = false
    }
  }, [anime, dispatch])

  // Gathering: only the newest answer applies.
  useEffect(() => {
    if (!anime || !episode || !translation || episodes.length === 0) return
    const mine = ++gatheringRef.current
    dispatch(setPlayerMessage(MESSAGES.loading))
    seekTo(0)
    getVideoSources(anime.id, episode.number, translation.title, '').then(
      (list) => {
        if (gatheringRef.current !== mine) return
        const master = buildMasterUrl(list)
        applyQualities(master ? [{ quality: AUTO_QUALITY, src: master }, ...list] : list)
      },
      async (error) => {
        logFailure('Ошибка получения источников:', error)
        if (gatheringRef.current !== mine || latest.current.internetInfo?.ip) return
        const cached = await getCachedSources(anime.id, episode.number, translation.title).catch(() => [])
        if (gatheringRef.current === mine) applyQualities(cached)
      },
    )
  }, [anime, episode, translation, episodes, applyQualities, dispatch, seekTo])

  // A quality chosen in the panel: within the episode playing it starts where the viewer is.
  useEffect(() => {
    if (!quality || !anime || !episode || !appliedRef.current) return
    const playing = playingRef.current
    const position = videoRef.current?.currentTime ?? 0
    const here =
      playing &&
      playing.animeId === Number(anime.id) &&
      playing.episode === episode.number &&
      playing.translation === (latest.current.translation?.title ?? '') &&
      position > 0
    startPlayback(quality.src, here ? { animeId: anime.id, episode: episode.number, time: position } : saveFor(latest.current.save, anime, episode))
    cancelDownloadOf(quality)
  }, [quality, anime, episode, pageProps, startPlayback, cancelDownloadOf])

  // Progress: the platform and the app socket, every 14.1 s while the position is above 0.
  const animeId = anime?.id
  const episodeNumber = episode?.number
  const translationTitle = translation?.title
  useEffect(() => {
    if (animeId === undefined || episodeNumber === undefined) return
    const timer = setInterval(() => {
      const video = videoRef.current
      const { anime, episode, translation, duration } = latest.current
      if (!video || !anime || !episode || !(video.currentTime > 0)) return
      const title = translation?.title ?? ''
      apiClient.post('episodes/saves/save', watchSaveBody(anime, episode, title, video.currentTime, duration)).catch(() => undefined)
      const socket = wsRef.current
      if (socket) socket.send(watchDataMessage(anime, episode, title, video.currentTime)).catch(() => undefined)
    }, PROGRESS_PERIOD_MS)
    return () => clearInterval(timer)
  }, [animeId, episodeNumber, translationTitle, wsRef])

  // Skip moments of this episode and translation.
  useEffect(() => {
    if (animeId === undefined || episodeNumber === undefined) return
    let live = true
    apiClient
      .get(apiPath`skips/find/${animeId}/${episodeNumber}`)
      .then((answer) => {
        if (live) dispatch(setSkips(filterSkips(answer.data, translationTitle ?? '', skipsCategory())))
      })
      .catch(() => undefined)
    return () => {
      live = false
    }
  }, [animeId, episodeNumber, translationTitle, dispatch])

  useEffect(() => {
    const video = videoRef.current
    if (!video) return
    video.defaultPlaybackRate = speed
    video.playbackRate = speed
  }, [speed])

  // Keys, on release, anywhere in the window.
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
  }, [fade, keysBlockedRef, seekTo, setPlayerVolume, toggleFullscreen, togglePlay])

  // The title bar follows the fade on the own player page.
  useEffect(() => {
    if (mode !== 'player') return
    dispatch(setTitleBarHidden(uiHidden))
  }, [dispatch, mode, uiHidden])

  // Leaving the page ends everything the page started.
  useEffect(() => {
    const timers = timersRef.current
    return () => {
      gatheringRef.current++
      fade.stop()
      endStartWatch()
      for (const timer of timers) clearTimeout(timer)
      timers.clear()
      hlsRef.current?.destroy()
      hlsRef.current = undefined
      const video = videoRef.current
      if (video) video.ontimeupdate = video.onwaiting = video.onplaying = video.onended = video.onloadeddata = null
      dispatch(setTitleBarHidden(false))
    }
  }, [dispatch, endStartWatch, fade])

  const wake = useCallback(() => fade.set(FADE_FULL), [fade])

  return {
    videoRef,
    pausedRef,
    fade,
    uiHidden,
    wake,
    anime,
    episode,
    translation,
    quality,
    skips,
    episodes,
    time,
    duration,
    paused,
    waiting,
    bufferTarget,
    volume,
    speed,
    setSpeed,
    settingsMenuState,
    setSettingsMenuState,
    fullscreen,
    play,
    pause,
    togglePlay,
    seekTo,
    setPlayerVolume,
    toggleFullscreen,
    togglePictureInPicture,
    pictureInPicture: pictureInPictureAvailable(),
    startPlayback,
    onHlsError,
    clearVideoBuffer,
    applyQualities,
  }
}

export type PlayerCore = ReturnType<typeof usePlayerCore>
