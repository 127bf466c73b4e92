import { useEffect, useRef, useState } from 'react'
import { useAppDispatch, useAppSelector } from '../../app/hooks'
import { logFailure } from '../../shared/log'
import type { Anime } from '../../shared/types'
import { AnimeCard } from '../../widgets/AnimeCard'
import { blockTint } from './tint'
import { selectCurrentAnime } from '../common/commonSelectors'
import { aheadFor, pageRequest } from './warmUp'

const SCROLL_STEP = 316
export { relatedIds } from './requests'

export function WatchAlsoBlock({ color }: { color: string }) {
  const dispatch = useAppDispatch()
  const anime = useAppSelector(selectCurrentAnime)
  const animeId = anime?.id
  // Titles the loading step already has are drawn with the page's first render, not in a second one.
  const [related, setRelated] = useState<Anime[]>(() => (animeId === undefined ? undefined : aheadFor('related', Number(animeId) || 0)?.settled) ?? [])
  const row = useRef<HTMLDivElement>(null)

  useEffect(() => {
    if (animeId === undefined) return
    let live = true
    pageRequest('related', Number(animeId) || 0)
      .then((titles) => {
        if (live && titles) setRelated(titles)
      })
      .catch((error) => logFailure('Ошибка загрузки похожих:', error))
    return () => {
      live = false
    }
  }, [animeId])

  const scroll = (left: number) => row.current?.scrollBy({ left, behavior: 'smooth' })
  const none = related.length === 0
  return (
    <div className="anime_watch_also" style={{ background: blockTint(color) }}>
      <div className="anime_watch_also_title_block">
        <p className="index-page-block-title anime-page-block-title">Смотрят также</p>
        {none ? (
          <p className="anime_watch_also_none_text2">Недостаточно информации</p>
        ) : (
          <div className="anime_watch_also_pages_buttons">
            <button onClick={() => scroll(-SCROLL_STEP)}>
              <span className="material-symbols-rounded">arrow_left_alt</span>
            </button>
            <button onClick={() => scroll(SCROLL_STEP)}>
              <span className="material-symbols-rounded">arrow_right_alt</span>
            </button>
          </div>
        )}
      </div>
      <div ref={row} className="anime_watch_also_content" style={none ? { display: 'none' } : undefined}>
        {related.map((title, i) => (
          <AnimeCard key={`${title.id}-${i}`} anime={title} dispatch={dispatch} className="anime_horizontal_el_anime_also" />
        ))}
      </div>
    </div>
  )
}
