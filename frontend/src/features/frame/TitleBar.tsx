import { useEffect } from 'react'
import { useAppDispatch, useAppSelector, useAppStore } from '../../app/hooks'
import { listen, windowControls } from '../../bindings/shell'
import { logFailure } from '../../shared/log'
import { flushJsonFiles } from '../../persistence/jsonFiles'
import { goBack, goForward, goHome } from '../navigation/history'
import { UpdateButton } from '../update/UpdateButton'
import { DownloadsIndicator } from './DownloadsIndicator'
import { selectPagesHistory, selectTitleBarHidden } from '../common/commonSelectors'
import { inertWhile } from '../../shared/inert'

// The shell drags the window from a press on an element that itself carries
// this attribute; the buttons and their groups do not, so pressing them never drags.
const DRAG_REGION = { 'data-shell-drag-region': '' }

// Cache changes that wait for a quiet moment are written before the window goes.
const closeWindow = () => flushJsonFiles().then(() => windowControls.close())
// The shell asks the same when the window manager closes the window (Alt+F4).
const CLOSE_REQUESTED = 'shell://close-requested'

function windowAction(run: () => Promise<unknown>) {
  return () => {
    run().catch((error) => logFailure('Ошибка окна:', error))
  }
}

function Button({ icon, title, onClick }: { icon: string; title: string; onClick: () => void }) {
  return (
    <div className="titlebar-button" title={title} onClick={onClick}>
      <span className="material-symbols-rounded">{icon}</span>
    </div>
  )
}

export function TitleBar() {
  const dispatch = useAppDispatch()
  const store = useAppStore()
  const hidden = useAppSelector(selectTitleBarHidden)
  const history = useAppSelector(selectPagesHistory)

  useEffect(() => {
    console.log('his', history)
  }, [history])

  useEffect(() => {
    // Without the shell's events the window closes as before, unsaved changes aside.
    const stop = listen(CLOSE_REQUESTED, windowAction(closeWindow)).catch(() => undefined)
    return () => void stop.then((unlisten) => unlisten?.()).catch(() => undefined)
  }, [])

  return (
    <div className={hidden ? 'titlebar-container hiding' : 'titlebar-container'} {...DRAG_REGION} {...inertWhile(hidden)}>
      <div className="titlebar-container-darkness" />
      <div className="titlebar" {...DRAG_REGION}>
        <div className="titlebar-left titlebar-part">
          <Button icon="arrow_back" title="Назад" onClick={() => goBack(dispatch, store.getState)} />
          <Button icon="arrow_forward" title="Вперёд" onClick={() => goForward(dispatch, store.getState)} />
          <Button icon="home" title="Главная" onClick={() => goHome(dispatch)} />
          <DownloadsIndicator />
        </div>
        <div className="titlebar-right titlebar-part">
          <UpdateButton />
          <Button icon="minimize" title="Свернуть" onClick={windowAction(windowControls.minimize)} />
          <Button icon="stop" title="Развернуть" onClick={windowAction(windowControls.toggleMaximize)} />
          <Button icon="close" title="Закрыть" onClick={windowAction(closeWindow)} />
        </div>
      </div>
    </div>
  )
}
