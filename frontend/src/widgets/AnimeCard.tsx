import type { AppDispatch } from '../app/store'
import { addRecentSearch } from '../persistence/settings'
import type { Anime } from '../shared/types'
import { cssImage } from '../shared/userPictures'
import { setCurrentAnime, setPage, setPageProps } from '../features/common/commonSlice'
import { cardLine, cardPicture, cardTags } from './cardInfo'

function Heart() {
  return (
    <svg width="14" height="14" viewBox="0 0 24 24" aria-hidden="true">
      <path
        fill="currentColor"
        d="M12 21.35l-1.45-1.32C5.4 15.36 2 12.28 2 8.5 2 5.42 4.42 3 7.5 3c1.74 0 3.41.81 4.5 2.09C13.09 3.81 14.76 3 16.5 3 19.58 3 22 5.42 22 8.5c0 3.78-3.4 6.86-8.55 11.54L12 21.35z"
      />
    </svg>
  )
}

function Line({ anime }: { anime: Anime }) {
  const line = cardLine(anime)
  switch (line.kind) {
    case 'banned':
      return <>Недоступно в РФ</>
    case 'score':
      return (
        <>
          <Heart />
          <b style={{ fontWeight: 600 }}>{line.percent}%</b> Рекомендуют
        </>
      )
    case 'anons':
      return <>Анонс</>
    case 'none':
      return <>Нет информации</>
  }
}

/** Opens the anime page on a title; every list of titles opens them this way. */
export function openAnimePage(dispatch: AppDispatch, id: number) {
  // Clearing the current title first makes the anime page load it afresh.
  dispatch(setCurrentAnime(undefined))
  dispatch(setPageProps({ id }))
  dispatch(setPage({ page: 'anime' }))
}

export function AnimeCard({ anime, dispatch, className }: { anime: Anime; dispatch: AppDispatch; className?: string }) {
  const id = Number(anime.id)
  const title = anime.titles?.russian ?? ''
  const open = () => openAnimePage(dispatch, id)
  const picture = cardPicture(anime)
  return (
    <div className={className ? `index-block-content-element ${className}` : 'index-block-content-element'}>
      <div
        className="index-block-content-element-image"
        onClick={() => {
          open()
          addRecentSearch(id, title, anime.poster ?? '')
        }}
      >
        <div
          className="index-block-content-element-image-img"
          style={picture ? { backgroundImage: cssImage(picture) } : undefined}
        />
        <div className="index-block-content-element-image-tags">
          {cardTags(anime).map((tag, i) => (
            <div
              key={i}
              className="index-block-content-element-image-tag"
              style={{ background: tag.background, color: tag.color }}
            >
              {tag.text}
            </div>
          ))}
        </div>
      </div>
      <div className="index-block-content-element-info" onClick={open}>
        <p className="index-block-content-element-info-title">{title}</p>
        <p className="index-block-content-element-info-desc">
          <Line anime={anime} />
        </p>
      </div>
    </div>
  )
}
