import { useAppDispatch, useAppSelector } from '../../app/hooks'
import { setPage, setPageProps } from '../common/commonSlice'
import { downloadingText } from './downloadingText'
import { selectDownloadTasks } from '../videos/videosSelectors'

export function DownloadsIndicator() {
  const dispatch = useAppDispatch()
  const running = useAppSelector((state) => selectDownloadTasks(state).filter((task) => task.done !== true).length)
  if (running === 0) return null
  const open = () => {
    dispatch(setPageProps({ tab: 'downloads' }))
    dispatch(setPage({ page: 'my' }))
  }
  return (
    <div className="titlebar-button" style={{ width: 'fit-content', padding: '0 10px', gap: 5 }} onClick={open}>
      <div className="loader_horiz" style={{ width: 18, borderRadius: 4 }} />
      <p className="titlebar-text">{downloadingText(running)}</p>
    </div>
  )
}
