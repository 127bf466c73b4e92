// The own player's stream engine: the video element and hls.js, starting an
// address, its errors and the dead-start watch, the end-of-episode rule, and
// the controls (play, pause, seek, volume, speed). It lives as long as the page.
import Hls, { type ErrorData } from 'hls.js'
import { useCallback, useEffect, useRef, useState } from 'react'
import { useAppDispatch, useAppStore } from '../../app/hooks'
import { setStoredItem } from '../../persistence/localStorage'
import { describeError, logFailure } from '../../shared/log'
import type { WatchSave } from '../../shared/types'
import { setCurrentEpisode, setPlayerMessage } from '../common/commonSlice'
import { nextAtEnd } from './choice'
import type { Fade } from './fade'
import { FADE_FULL } from './fade'
import { MESSAGES } from './messages'
import {
  deadStartMessage,
  FAILURE_MESSAGES,
  hlsConfig,
  hlsErrorAction,
  ONLY_AUTH,
  SEEK_END_MARGIN_S,
  seekEndsEpisode,
  StallWatch,
  seekTarget,
  START_DURATION,
  startPositionFor,
  StartWatch,
  storedVolume,
  volumeValue,
} from './streamRules'
import type { LatestRef } from './playerTypes'

const CLEAR_BUFFER_DELAY_MS = 500
const START_WATCH_PERIOD_MS = 1_000
const STALL_WATCH_PERIOD_MS = 500
// HTMLMediaElement.HAVE_FUTURE_DATA: data for the place and a little beyond.
const HAVE_FUTURE_DATA = 3
// A place this far before the first buffered fragment's start is out of the media source's reach.
const BEFORE_FIRST_MARGIN_S = 0.1
const failureMessages: readonly string[] = Object.values(FAILURE_MESSAGES)

// Only the document knows whether this engine has picture-in-picture at all.
const pictureInPictureAvailable = () => typeof document !== 'undefined' && document.pictureInPictureEnabled === true

// hls.js keeps its media source in the buffer controller; the element only has an object address of it.
function mediaSourceOf(hls: Hls): MediaSource | undefined {
  return (hls as unknown as { bufferController?: { mediaSource?: MediaSource | null } }).bufferController?.mediaSource ?? undefined
}

export interface StreamEngineOptions {
  fade: Fade
  latest: LatestRef
}

export function useStreamEngine({ fade, latest }: StreamEngineOptions) {
  const dispatch = useAppDispatch()
  const store = useAppStore()
  const [time, setTime] = useState(0)
  const [duration, setDuration] = useState(START_DURATION)
  const [paused, setPaused] = useState(true)
  const [waiting, setWaiting] = useState(false)
  const [bufferTarget, setBufferTarget] = useState(0)
  const [volume, setVolume] = useState(storedVolume)
  const [speed, setSpeed] = useState(1)
  // The stream stands still because its host fails: its message stays while this holds.
  const [stalled, setStalled] = useState(false)

  const videoRef = useRef<HTMLVideoElement>(null)
  const hlsRef = useRef<Hls | undefined>(undefined)
  const lastStartedRef = useRef<string | undefined>(undefined)
  const pausedRef = useRef(true)
  // The viewer paused since the last start: the stream library's attach must not play over it.
  const heldRef = useRef(false)
  // What the last start played, so a quality change in it starts where the viewer is.
  const playingRef = useRef<{ animeId: number; episode: number; translation: string } | undefined>(undefined)
  // The end rule of the last start; a seek to the end runs it.
  const endRuleRef = useRef<(() => void) | undefined>(undefined)
  const startWatchRef = useRef<{ watch: StartWatch; timer: ReturnType<typeof setInterval> } | undefined>(undefined)
  const lastErrorRef = useRef<Pick<ErrorData, 'fatal' | 'type' | 'details'> | undefined>(undefined)
  const stallTimerRef = useRef<ReturnType<typeof setInterval> | undefined>(undefined)
  // The stall watch of the current stream, parked (no timer) while the viewer holds it paused.
  const stallWatchRef = useRef<{ watch: StallWatch; look: () => void } | undefined>(undefined)
  const timersRef = useRef(new Set<ReturnType<typeof setTimeout>>())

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

  // While the viewer holds the stream paused the stall watch has nothing to say, so its timer
  // stops; the play starts it again with the place as it is now, as its last look would have.
  const resumeStallWatch = useCallback(() => {
    const parked = stallWatchRef.current
    const video = videoRef.current
    if (!parked || stallTimerRef.current !== undefined || !video) return
    parked.watch.observe(video.currentTime, false, false, performance.now())
    stallTimerRef.current = setInterval(parked.look, STALL_WATCH_PERIOD_MS)
  }, [])

  /** The viewer's play (or the room owner's). Main thread. */
  const play = useCallback(() => {
    heldRef.current = false
    resumeStallWatch()
    startVideo()
  }, [resumeStallWatch, startVideo])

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
  }, [latest, markPaused])

  const setPlayerVolume = useCallback((v: unknown) => {
    const value = volumeValue(v)
    if (value === undefined) return
    setStoredItem('volume', String(value))
    setVolume(value)
    latest.current.volume = value
    if (videoRef.current) videoRef.current.volume = value / 100
  }, [latest])

  const togglePlay = useCallback(() => {
    const video = videoRef.current
    if (video?.paused) play()
    else pause()
    fade.set(FADE_FULL)
  }, [fade, play, pause])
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
    lastErrorRef.current = data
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
    lastErrorRef.current = undefined
    const watch = new StartWatch(performance.now())
    const timer = setInterval(() => {
      if (!watch.due(performance.now())) return
      endStartWatch()
      console.warn('Nothing played since the start; the stream is given up')
      hlsRef.current?.destroy()
      hlsRef.current = undefined
      setWaiting(false)
      setStalled(true)
      dispatch(setPlayerMessage(deadStartMessage(lastErrorRef.current)))
    }, START_WATCH_PERIOD_MS)
    startWatchRef.current = { watch, timer }
    return watch
  }, [dispatch, endStartWatch])

  // Data arrived: the dead-start watch has nothing more to say, so its timer ends too.
  const settleStart = useCallback(() => {
    startWatchRef.current?.watch.settle()
    endStartWatch()
  }, [endStartWatch])

  const stopStallTimer = useCallback(() => {
    clearInterval(stallTimerRef.current)
    stallTimerRef.current = undefined
  }, [])
  const endStallWatch = useCallback(() => {
    stopStallTimer()
    stallWatchRef.current = undefined
    setStalled(false)
  }, [stopStallTimer])

  // While the stream stands still because its host fails, its message stays; a host that answers
  // again gets the stream loading from the place.
  const watchStalls = useCallback((hls: Hls, watch: StallWatch) => {
    endStallWatch()
    const look = () => {
      const video = videoRef.current
      // A stream given up keeps what it says until the next start.
      if (hlsRef.current !== hls || !hls.media || !video) {
        stopStallTimer()
        stallWatchRef.current = undefined
        return
      }
      const ready = video.readyState >= HAVE_FUTURE_DATA && !video.seeking
      const verdict = watch.observe(video.currentTime, !heldRef.current && !video.ended, ready, performance.now())
      setStalled(verdict.message !== undefined)
      // Held by the viewer: nothing to watch until the play (resumeStallWatch).
      if (heldRef.current) {
        stopStallTimer()
        return
      }
      if (verdict.message !== undefined && store.getState().common.common.playerMessage !== verdict.message) {
        dispatch(setPlayerMessage(verdict.message))
      }
      if (verdict.retry) {
        console.warn('The stream stands still; loading again from', video.currentTime)
        hls.startLoad(video.currentTime)
      }
    }
    stallWatchRef.current = { watch, look }
    stallTimerRef.current = setInterval(look, STALL_WATCH_PERIOD_MS)
  }, [dispatch, endStallWatch, stopStallTimer, store])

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
    endStallWatch()
    // A failure's message belongs to the stream that had it.
    if (failureMessages.includes(store.getState().common.common.playerMessage ?? '')) dispatch(setPlayerMessage(''))
    const wanted = startSave ? Math.round(startSave.time) : 0
    if (Hls.isSupported()) {
      hlsRef.current?.destroy()
      const config = hlsConfig(startSave)
      const hls = new Hls(config)
      hlsRef.current = hls
      const watch = watchStart()
      const stalls = new StallWatch(performance.now())
      hls.on(Hls.Events.MEDIA_ATTACHED, () => {
        if (!heldRef.current) startVideo()
      })
      // Events of an instance already replaced (its worker may still answer) are not this stream's.
      hls.on(Hls.Events.ERROR, (_event, data) => {
        if (hlsRef.current !== hls) return
        stalls.failed(data, performance.now())
        onHlsError(data)
      })
      hls.on(Hls.Events.FRAG_LOADING, (_event, data) => {
        if (hlsRef.current !== hls) return
        stalls.loading(performance.now())
        setBufferTarget(data.targetBufferTime ?? 0)
      })
      hls.on(Hls.Events.LEVEL_SWITCHED, (_event, data) => console.log('Выбран уровень:', data.level))
      hls.on(Hls.Events.MANIFEST_PARSED, () => watch.step('manifest', performance.now()))
      hls.on(Hls.Events.LEVEL_LOADED, () => watch.step('level', performance.now()))
      hls.on(Hls.Events.FRAG_LOADED, () => {
        if (hlsRef.current === hls) stalls.loaded(performance.now())
        watch.step('fragment', performance.now())
      })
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
      // The engine's audio append path drops every frame that lies before the first one its media
      // source was given, so after a start at a saved place nothing before that place could ever play.
      // A seek there gives the stream a new media source that begins at the seek's target.
      let firstBuffered = Number.NaN
      hls.on(Hls.Events.MEDIA_ATTACHED, () => {
        firstBuffered = Number.NaN
      })
      hls.on(Hls.Events.FRAG_BUFFERED, (_event, data) => {
        if (Number.isNaN(firstBuffered) && data.frag.type === 'main') firstBuffered = data.frag.start
      })
      video.onseeking = () => {
        const target = video.currentTime
        if (hlsRef.current !== hls || !hls.media || !(target < firstBuffered - BEFORE_FIRST_MARGIN_S)) return
        console.log('A seek before the first buffered place; the stream starts again at', target)
        // Until the new source buffers its first fragment, no place counts as before it.
        firstBuffered = Number.NaN
        hls.config.startPosition = target
        hls.detachMedia()
        hls.attachMedia(video)
        // The new source has no data yet; the element keeps the target as its place meanwhile, so the
        // time shown and the next key or seek go on from there rather than from 0.
        video.currentTime = target
      }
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
        watchStalls(hls, stalls)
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
    video.onloadeddata = settleStart
    video.onplaying = () => {
      settleStart()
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
    fade.start(() => !(videoRef.current?.paused ?? true), video)
  }, [dispatch, endStallWatch, fade, latest, onHlsError, setPlayerVolume, settleStart, startVideo, store, watchStalls, watchStart])

  useEffect(() => {
    const video = videoRef.current
    if (!video) return
    video.defaultPlaybackRate = speed
    video.playbackRate = speed
  }, [speed])

  // Leaving the page ends the stream and everything it started.
  // The ref is empty by the time a leaving page's cleanup runs: the element is
  // taken now (it is drawn for the page's whole life).
  useEffect(() => {
    const timers = timersRef.current
    const video = videoRef.current
    return () => {
      endStartWatch()
      clearInterval(stallTimerRef.current)
      for (const timer of timers) clearTimeout(timer)
      timers.clear()
      hlsRef.current?.destroy()
      hlsRef.current = undefined
      if (video) video.ontimeupdate = video.onwaiting = video.onplaying = video.onended = video.onloadeddata = video.onseeking = null
    }
  }, [endStartWatch])

  return {
    videoRef,
    pausedRef,
    playingRef,
    time,
    duration,
    paused,
    waiting,
    stalled,
    bufferTarget,
    volume,
    speed,
    setSpeed,
    play,
    pause,
    togglePlay,
    seekTo,
    setPlayerVolume,
    togglePictureInPicture,
    pictureInPicture: pictureInPictureAvailable(),
    startPlayback,
  }
}

export type StreamEngine = ReturnType<typeof useStreamEngine>
