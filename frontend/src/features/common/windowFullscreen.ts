import type { AppDispatch } from '../../app/store'
import { windowControls } from '../../bindings/shell'
import { logFailure } from '../../shared/log'
import { setFullscreen } from './commonSlice'

/**
 * The players' full-screen switch: the window first, then the store's flag, so
 * the page lays itself out for the window it already has. A maximised window
 * is restored before it goes full screen. A refused window call is logged and
 * the flag follows all the same, as the user asked. Runs on the page's thread.
 */
export async function toggleWindowFullscreen(fullscreen: boolean, dispatch: AppDispatch): Promise<void> {
  if (fullscreen) {
    await windowControls.setFullscreen(false).catch((e) => logFailure('Ошибка полноэкранного режима:', e))
    dispatch(setFullscreen(false))
    return
  }
  await windowControls.unmaximize().catch((e) => logFailure('Не удалось восстановить окно:', e))
  await windowControls.setFullscreen(true).catch((e) => logFailure('Ошибка полноэкранного режима:', e))
  dispatch(setFullscreen(true))
}
