import { useEffect, useLayoutEffect, useRef, useState } from 'react'
import { useAppDispatch, useAppSelector, useAppStore } from '../../app/hooks'
import { cacheAnime, getCachedAnime, peekCachedAnime, sameJson } from '../../persistence/recordCache'
import { openExternal } from '../../persistence/services'
import { SETTINGS } from '../../settings'
import { logFailure } from '../../shared/log'
import type { Anime } from '../../shared/types'
import { setCurrentAnime } from '../common/commonSlice'
import { Loader } from '../../widgets/Loader'
import { AnimeMoreMenu } from './AnimeMoreMenu'
import { CommentsBlock } from './CommentsBlock'
import { EpisodeList } from './EpisodeList'
import { stripMarkup } from './markup'
import { isBlockedInRegion } from './region'
import { DEFAULT_POSTER_COLOR, placeholderFill, pixelsReadable, posterColor, rememberedPosterColor, rememberPosterColor } from './tint'
import { WatchAlsoBlock } from './WatchAlsoBlock'
import { WatchButton } from './WatchButton'
import { aheadFor, pageRequest, refreshedAhead, shownAhead } from './warmUp'
import { isAnime, listOf } from '../../shared/records'
import { selectCurrentAnime, selectInternetInfo, selectPageProps } from '../common/commonSelectors'

const HEADER_BACKGROUND = 'linear-gradient(to bottom, rgba(134, 122, 113, 0.145), rgba(134, 122, 113, 0.082))'

export function qualityTag(anime: Pick<Anime, 'uhd' | 'qhd'>): string {
  if (anime.uhd) return '4K'
  if (anime.qhd) return '2K'
  return 'HD'
}

/** The first two genre names joined by "/" and the year part of the season. */
export function titleTags(anime: Pick<Anime, 'genres' | 'season'>): string[] {
  const genres = Array.isArray(anime.genres) ? anime.genres.slice(0, 2).map((genre) => genre?.name ?? '') : []
  const year = typeof anime.season === 'string' ? (anime.season.split('_')[1] ?? '') : ''
  return [genres.join('/'), year]
}

const sameId = (a: unknown, b: unknown) => a !== undefined && a !== null && Number(a) === Number(b)

export const TITLE_FAILED_TEXT = 'Не удалось загрузить аниме'
export const TITLE_MISSING_TEXT = 'Аниме не найдено'

/**
 * Loads the title of pageProps: the cached record at once, then the fresh
 * one. Returns why the title asked for cannot come, once its request ended
 * without it.
 */
function useTitleLoading(): { id: number; text: string } | undefined {
  const dispatch = useAppDispatch()
  const store = useAppStore()
  const pageProps = useAppSelector(selectPageProps)
  const [missing, setMissing] = useState<{ id: number; text: string }>()

  // Before the first paint: a title the loading step read from the cache is
  // drawn with the page's first frame, not a frame after the loader.
  useLayoutEffect(() => {
    const id = Number(pageProps?.id)
    if (!id) return
    const current = selectCurrentAnime(store.getState())
    if (sameId(current?.id, id) && !shownAhead(current)) return
    let live = true
    let fresh = false
    // An answer lands only while its title is still the one asked for.
    const stillWanted = () => live && sameId(selectPageProps(store.getState())?.id, id)

    // The fresh record, when the loading step's request has it already, else the cached one.
    const answered = listOf(aheadFor('title', id)?.settled?.data, isAnime)[0]
    const ahead = sameId(current?.id, id) ? current : answered && sameId(answered.id, id) ? answered : peekCachedAnime(id)
    if (ahead) {
      if (ahead !== current) dispatch(setCurrentAnime(ahead))
    } else {
      void getCachedAnime(id).then((cached) => {
        if (cached && !fresh && stillWanted()) dispatch(setCurrentAnime(cached))
      })
    }
    pageRequest('title', id).then(
      (answer) => {
        const first = listOf(answer.data, isAnime)[0]
        if (!first || !sameId(first.id, id)) {
          if (stillWanted()) setMissing({ id, text: TITLE_MISSING_TEXT })
          return
        }
        fresh = true
        refreshedAhead()
        // The same record again would only draw the page once more.
        if (stillWanted() && !sameJson(selectCurrentAnime(store.getState()), first)) dispatch(setCurrentAnime(first))
        void cacheAnime(first)
      },
      (error) => {
        logFailure('Ошибка загрузки аниме:', error)
        if (stillWanted()) setMissing({ id, text: TITLE_FAILED_TEXT })
      },
    )
    return () => {
      live = false
    }
  }, [dispatch, store, pageProps])
  return missing
}

export function AnimePage() {
  const missing = useTitleLoading()
  const anime = useAppSelector(selectCurrentAnime)
  const wantedId = useAppSelector((state) => selectPageProps(state)?.id)
  const internetInfo = useAppSelector(selectInternetInfo)
  const [found, setFound] = useState<{ poster: string; color: string }>()
  const [posterOpen, setPosterOpen] = useState(false)
  const posterRef = useRef<HTMLImageElement>(null)
  // Another title left in the store is not shown in place of the one asked for.
  const shown = anime && (!Number(wantedId) || sameId(anime.id, wantedId)) ? anime : undefined
  const poster = shown?.poster
  const color = (found?.poster === poster ? found?.color : rememberedPosterColor(poster)) ?? DEFAULT_POSTER_COLOR
  // The poster's image is drawn only once the title is shown.
  const posterDrawn = shown !== undefined

  useEffect(() => {
    const image = posterRef.current
    if (!image || !poster || rememberedPosterColor(poster) || !pixelsReadable(image)) return
    const compute = () => {
      const read = posterColor(image)
      if (!read) return
      rememberPosterColor(poster, read)
      setFound({ poster, color: read })
    }
    if (image.complete && image.naturalWidth > 0) {
      compute()
      return
    }
    image.addEventListener('load', compute)
    return () => image.removeEventListener('load', compute)
  }, [poster, posterDrawn])

  if (!shown) {
    // Spinning on would promise a title that is not coming.
    if (missing && sameId(missing.id, wantedId)) {
      return (
        <div className="index-block">
          <p className="loader_text">{missing.text}</p>
        </div>
      )
    }
    return <Loader size={77} color="#aaa" />
  }

  const blocked = isBlockedInRegion(internetInfo, shown)
  const description = shown.description ? stripMarkup(shown.description) : ''
  const [genres, year] = titleTags(shown)
  const togglePoster = () => setPosterOpen((open) => !open)

  return (
    <div className="immersive-list">
      <div className="immersive-list-anime-page-title-content" style={{ background: HEADER_BACKGROUND }}>
        <div className="immersive-list-anime-page-title-content-column">
          <img ref={posterRef} className="immersive-list-anime-poster" src={poster} alt="" onClick={togglePoster} />
          <div className={posterOpen ? 'immersive-list-anime-poster-full-view-cont' : 'immersive-list-anime-poster-full-view-cont hidden'} onClick={togglePoster}>
            <img className="immersive-list-anime-poster-full-view" src={poster} alt="" />
          </div>
        </div>
        <div className="immersive-list-anime-page-title-content-column">
          <div className="title-content-tags">
            <span className="title-content-tags-uhd">{qualityTag(shown)}</span>
            <span className="title-content-tags-tag">{genres}</span>
            <span className="title-content-tags-tag">{year}</span>
          </div>
          <p className="title-content-title">{shown.titles?.russian ?? ''}</p>
          <p className="title-content-desc">{description || 'Нет описания'}</p>
          <div className="horizontal_buttons">
            {blocked ? (
              <p className="ban_alert">Данное аниме недоступно для просмотра в России и странах СНГ</p>
            ) : (
              <>
                <WatchButton />
                <button
                  className="watch_button2"
                  onClick={() => {
                    openExternal(SETTINGS.shortSite + '/anime/' + shown.id).catch((error) => logFailure('Не удалось открыть сайт:', error))
                  }}
                >
                  Открыть на сайте
                </button>
                <AnimeMoreMenu anime={shown} />
              </>
            )}
          </div>
        </div>
      </div>
      <EpisodeList color={color} />
      <WatchAlsoBlock color={color} />
      <CommentsBlock color={color} />
      <div
        style={{
          marginBottom: 15,
          minHeight: 300,
          borderRadius: 15,
          display: 'flex',
          alignItems: 'center',
          justifyContent: 'center',
          fontWeight: 500,
          fontSize: 20,
          background: placeholderFill(color),
        }}
      >
        Тут скоро появятся новые разделы!
      </div>
    </div>
  )
}
