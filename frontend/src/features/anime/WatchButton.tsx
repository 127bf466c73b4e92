import { useEffect, useState } from 'react'
import { useAppDispatch, useAppSelector } from '../../app/hooks'
import { openPlayer } from '../player/openPlayer'
import { formatDuration } from '../../shared/helpers'
import { logFailure } from '../../shared/log'
import type { EpisodeSave, PageProps } from '../../shared/types'
import { setPageProps } from '../common/commonSlice'
import { selectCurrentAnime } from '../common/commonSelectors'
import { aheadFor, pageRequest } from './warmUp'

const finite = (value: unknown): value is number => typeof value === 'number' && Number.isFinite(value)

/** The first entry that is a usable save: an episode number and a time. */
export function firstSave(data: unknown): EpisodeSave | undefined {
  if (!Array.isArray(data)) return undefined
  return data.find(
    (entry): entry is EpisodeSave =>
      entry !== null && typeof entry === 'object' && finite(entry.episode?.number) && finite(entry.time),
  )
}

export function watchButtonLabel(save: EpisodeSave | undefined): string {
  if (!save) return 'Смотреть'
  return `${save.episode.number} эп. (${formatDuration(save.time)})`
}

/** Page parameters of the player: the save's own title id, else the page's. */
export function watchProps(animeId: number, save: EpisodeSave | undefined): PageProps {
  if (!save) return { id: animeId }
  const saved = Number(save.episode.anime_id)
  return {
    id: animeId,
    watch_save: { animeId: Number.isFinite(saved) && saved > 0 ? saved : animeId, episode: save.episode.number, time: save.time },
  }
}

export function WatchButton() {
  const dispatch = useAppDispatch()
  const animeId = useAppSelector((state) => selectCurrentAnime(state)?.id)
  // A save the loading step already has is drawn with the page's first render, not in a second one.
  const [save, setSave] = useState<{ id: number; save: EpisodeSave } | undefined>(() => {
    const id = Number(animeId)
    const found = id ? firstSave(aheadFor('save', id)?.settled?.data) : undefined
    return found ? { id, save: found } : undefined
  })

  useEffect(() => {
    const id = Number(animeId)
    if (!id) return
    let live = true
    pageRequest('save', id).then(
      (answer) => {
        const found = firstSave(answer.data)
        if (live && found) setSave((shown) => (shown?.id === id && shown.save === found ? shown : { id, save: found }))
      },
      (error) => logFailure('Ошибка загрузки сохранения:', error),
    )
    return () => {
      live = false
    }
  }, [animeId])

  // A save of the title shown before is never offered for this one.
  const current = save && save.id === Number(animeId) ? save.save : undefined
  return (
    <button
      className="watch_button"
      onClick={() => {
        dispatch(setPageProps(watchProps(Number(animeId) || 0, current)))
        openPlayer(dispatch)
      }}
    >
      {watchButtonLabel(current)}
    </button>
  )
}
