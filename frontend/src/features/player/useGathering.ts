// Gathering for the own player: the episode list and the episode and
// translation to start with, then the sources of the episode playing (only the
// newest answer applies), the quality to start, and a quality chosen later.
import { useCallback, useEffect, useRef, useState } from 'react'
import { useAppDispatch } from '../../app/hooks'
import { updateRichPresence } from '../../persistence/commands'
import { getPreferredTranslation } from '../../persistence/settings'
import { downloadTaskTitle } from '../../shared/helpers'
import { logFailure } from '../../shared/log'
import type { Anime, Episode, PageProps, TranslationEntry, VideoSource } from '../../shared/types'
import {
  setCurrentEpisode,
  setCurrentQualities,
  setCurrentQuality,
  setCurrentTranslation,
  setPage,
  setPlayerMessage,
} from '../common/commonSlice'
import { cancelTask } from '../videos/videosSlice'
import { chooseEpisode, chooseSource, chooseTranslation, noMaterialOffer, noMaterialQuestion, saveFor } from './choice'
import { MESSAGES } from './messages'
import type { LatestRef, PlayerMode, SettingsMenuState } from './playerTypes'
import { presenceTexts } from './reports'
import { getEpisodes } from './requests'
import { AUTO_QUALITY, buildMasterUrl, compareQualityDesc, getCachedSources, getVideoSources } from './sources'
import type { StreamEngine } from './useStreamEngine'

export interface GatheringOptions {
  mode: PlayerMode
  latest: LatestRef
  engine: Pick<StreamEngine, 'videoRef' | 'playingRef' | 'seekTo' | 'startPlayback'>
  setSettingsMenuState: (state: SettingsMenuState) => void
  anime: Anime | undefined
  episode: Episode | undefined
  translation: TranslationEntry | undefined
  quality: VideoSource | undefined
  pageProps: PageProps | undefined
}

export function useGathering({ mode, latest, engine, setSettingsMenuState, anime, episode, translation, quality, pageProps }: GatheringOptions) {
  const dispatch = useAppDispatch()
  const { videoRef, playingRef, seekTo, startPlayback } = engine
  const [episodes, setEpisodes] = useState<Episode[]>([])
  const gatheringRef = useRef(0)
  // A quality left in the store by an earlier page must not start before this page chose one.
  const appliedRef = useRef(false)
  // Titles per episode whose sources came back empty in this page's life.
  const failedRef = useRef(new Set<string>())

  const cancelDownloadOf = useCallback((source: VideoSource) => {
    const { anime, episode, translation } = latest.current
    if (!anime || !episode) return
    dispatch(cancelTask({ title: downloadTaskTitle(anime, episode, translation?.title ?? '', source.quality), src: '' }))
  }, [dispatch, latest])

  const setPresence = useCallback(() => {
    const { anime, episode, translation } = latest.current
    if (!anime || !episode) return
    const texts = presenceTexts(anime, episode, translation?.title ?? '')
    void updateRichPresence(texts.details, texts.state)
  }, [latest])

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
  }, [dispatch, latest])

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
  }, [askNoMaterial, cancelDownloadOf, dispatch, latest, mode, setPresence, setSettingsMenuState, startPlayback])

  // Nothing of an earlier player visit starts here.
  useEffect(() => {
    dispatch(setCurrentQuality(undefined))
  }, [dispatch])

  // The episode list, then the episode and translation to start with.
  useEffect(() => {
    if (!anime) return
    let live = true
    getEpisodes(anime.id)
      .then((list) => {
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
  }, [anime, dispatch, latest])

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
  }, [anime, episode, translation, episodes, applyQualities, dispatch, latest, seekTo])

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
  }, [quality, anime, episode, pageProps, startPlayback, cancelDownloadOf, latest, playingRef, videoRef])

  // Leaving the page drops every answer still on its way.
  useEffect(() => {
    return () => {
      // eslint-disable-next-line react-hooks/exhaustive-deps -- a counter, not a node: the value it holds at leaving is the one to move on
      gatheringRef.current++
    }
  }, [])

  return { episodes }
}
