import { useEffect } from 'react'
import { useAppDispatch, useAppSelector } from '../../app/hooks'
import { setTheme } from '../common/commonSlice'
import { storedTheme, themeClassFor } from './theme'
import { selectCurrentPage, selectTheme } from '../common/commonSelectors'

/** Applies the theme to the root element whenever the theme or the page changes. */
export function useThemeRule() {
  const dispatch = useAppDispatch()
  const theme = useAppSelector(selectTheme)
  const page = useAppSelector(selectCurrentPage)
  useEffect(() => {
    if (!theme) {
      dispatch(setTheme(storedTheme()))
      return
    }
    document.documentElement.className = themeClassFor(theme, page)
    try {
      // Written alone: the mirror file picks it up with the next setting write.
      localStorage.setItem('theme', theme)
    } catch {
      console.error('Не удалось сохранить тему')
    }
  }, [dispatch, theme, page])
}
