// Skip moments of the episode and translation playing, asked once per change.
import { useEffect } from 'react'
import { useAppDispatch } from '../../app/hooks'
import { setSkips } from '../common/commonSlice'
import { filterSkips, skipsCategory } from './skipDecisions'
import { getSkipMoments } from './requests'

export function useSkipMoments(animeId: number | undefined, episodeNumber: number | undefined, translationTitle: string | undefined) {
  const dispatch = useAppDispatch()
  useEffect(() => {
    if (animeId === undefined || episodeNumber === undefined) return
    let live = true
    getSkipMoments(animeId, episodeNumber)
      .then((moments) => {
        if (live) dispatch(setSkips(filterSkips(moments, translationTitle ?? '', skipsCategory())))
      })
      .catch(() => undefined)
    return () => {
      live = false
    }
  }, [animeId, episodeNumber, translationTitle, dispatch])
}
