import { useEffect, useRef } from 'react'
import { useAppDispatch, useAppSelector } from '../../app/hooks'
import { windowControls } from '../../bindings/shell'
import { logFailure } from '../../shared/log'
import { setTheme } from '../common/commonSlice'
import { SEE_THROUGH_CLASS, storedTheme, themeClassFor } from './theme'
import { selectCurrentPage, selectTheme } from '../common/commonSelectors'

/**
 * Applies the theme to the root element whenever the theme or the page changes,
 * and tells the window whenever the page starts or stops being see-through.
 */
export function useThemeRule() {
  const dispatch = useAppDispatch()
  const theme = useAppSelector(selectTheme)
  const page = useAppSelector(selectCurrentPage)
  const rootClass = theme ? themeClassFor(theme, page) : ''
  useEffect(() => {
    if (!theme) {
      dispatch(setTheme(storedTheme()))
      return
    }
    document.documentElement.className = rootClass
    try {
      // Written alone: the mirror file picks it up with the next setting write.
      localStorage.setItem('theme', theme)
    } catch {
      console.error('Не удалось сохранить тему')
    }
  }, [dispatch, theme, rootClass])

  // The window starts opaque to the page's drawing; it hears only of changes.
  const seeThrough = rootClass === SEE_THROUGH_CLASS
  const told = useRef(false)
  useEffect(() => {
    if (seeThrough === told.current) return
    told.current = seeThrough
    windowControls.setSeeThrough(seeThrough).catch((e) => logFailure('Окно не сменило прозрачность:', e))
  }, [seeThrough])
}
