import { useEffect, useState } from 'react'
import { useAppDispatch, useAppSelector, useAppStore } from '../../app/hooks'
import { apiClient } from '../../app/composition'
import { loadJsonFile, saveJsonFile } from '../../persistence/jsonFiles'
import { cacheAnimeList, sameJson } from '../../persistence/recordCache'
import { logFailure } from '../../shared/log'
import { isAnime, listOf } from '../../shared/records'
import type { Anime } from '../../shared/types'
import { addHomeBlock } from '../common/commonSlice'
import { Loader } from '../../widgets/Loader'
import { AnimeCard } from '../../widgets/AnimeCard'
import { homeCacheFile, type HomeBlockDef } from './homeBlocks'
import { selectHomePageLists } from '../common/commonSelectors'

export interface HomeBlockProps {
  block: HomeBlockDef
  columns: number
  /** Whether the block has nothing to show because its request failed: the page says so once for all. */
  onEmptyFailure?: (number: number, failed: boolean) => void
}

export function HomeBlock({ block, columns, onEmptyFailure }: HomeBlockProps) {
  const dispatch = useAppDispatch()
  const store = useAppStore()
  const shown = useAppSelector((state) => selectHomePageLists(state).find((entry) => entry.title === block.title))
  // On from the first render: set in the mount's effect, it would draw the block again before its first frame.
  const [loading, setLoading] = useState(true)
  const [failed, setFailed] = useState(false)

  useEffect(() => {
    let live = true
    // A slow cache read must not cover an answer that came first.
    let answered = false
    const file = homeCacheFile(block.number)
    // The cards the page shows already are not drawn again for the same list.
    const show = (animes: Anime[]) => {
      const current = selectHomePageLists(store.getState()).find((entry) => entry.title === block.title)
      if (!sameJson(current?.animes, animes)) dispatch(addHomeBlock({ title: block.title, animes }))
    }
    loadJsonFile<unknown>(file).then(
      (cached) => {
        if (live && !answered && Array.isArray(cached)) show(listOf(cached, isAnime))
      },
      () => undefined,
    )
    setLoading(true)
    setFailed(false)
    block.load(apiClient).then(
      (animes) => {
        answered = true
        if (live) {
          show(animes)
          setLoading(false)
        }
        void saveJsonFile(file, animes)
        void cacheAnimeList(animes)
      },
    ).catch(
      (error) => {
        if (live) {
          setLoading(false)
          setFailed(true)
        }
        if (block.number !== 0) logFailure('Ошибка загрузки блока:', error)
      },
    )
    return () => {
      live = false
    }
  }, [dispatch, store, block])

  const emptyFailure = failed && !shown
  useEffect(() => onEmptyFailure?.(block.number, emptyFailure), [onEmptyFailure, block.number, emptyFailure])
  // A bare title over nothing says nothing: the page's one line speaks for it.
  if (emptyFailure) return null

  return (
    <>
      <div className="index-page-block-title wl">
        {block.title}
        {loading && <Loader />}
      </div>
      {shown && (
        <div className="index-block-content">
          {shown.animes.slice(0, 2 * columns).map((anime, i) => (
            <AnimeCard key={`${anime.id}-${i}`} anime={anime} dispatch={dispatch} />
          ))}
        </div>
      )}
    </>
  )
}
