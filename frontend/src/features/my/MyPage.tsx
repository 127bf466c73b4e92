import { useEffect, useState } from 'react'
import { useAppSelector } from '../../app/hooks'
import { logFailure } from '../../shared/log'
import type { Folder } from '../../shared/types'
import { DownloadsTab } from '../downloads/DownloadsTab'
import { getMyFolders, sortFolders } from '../folders/folders'
import { loadMyFolders, saveMyFolders } from './caches'
import { FolderEditTab } from './FolderEditTab'
import { FolderTab } from './FolderTab'
import { HistoryTab } from './HistoryTab'
import { NewFolderTab } from './NewFolderTab'
import { RecentlyWatchedTab } from './RecentlyWatchedTab'
import { editTabFor, tabContent, tabRow } from './tabs'
import { selectPageProps } from '../common/commonSelectors'

function Content({ tab }: { tab: string }) {
  const content = tabContent(tab)
  switch (content.kind) {
    case 'recently':
      return <RecentlyWatchedTab />
    case 'history':
      return <HistoryTab />
    case 'downloads':
      return <DownloadsTab />
    case 'folder':
      return <FolderTab title={content.title} />
    case 'edit_folder':
      return <FolderEditTab title={content.title} />
    case 'new_folder':
      return <NewFolderTab />
    case 'none':
      return null
  }
}

export function MyPage() {
  const pageProps = useAppSelector(selectPageProps)
  const [tab, setTab] = useState(() => pageProps?.tab || 'recently')
  const [folders, setFolders] = useState<Folder[]>([])

  useEffect(() => {
    if (pageProps?.tab) setTab(pageProps.tab)
  }, [pageProps])

  useEffect(() => {
    let live = true
    let answered = false
    void loadMyFolders().then((cached) => {
      if (live && !answered) setFolders(cached)
    })
    getMyFolders().then(
      (fresh) => {
        answered = true
        const sorted = sortFolders([...fresh])
        if (live) setFolders(sorted)
        void saveMyFolders(sorted)
      },
      (error) => logFailure('Ошибка загрузки папок:', error),
    )
    return () => {
      live = false
    }
  }, [])

  return (
    <div className="index-block">
      <div className="index-block-top-buttons">
        {tabRow(folders).map((entry) =>
          entry === 'separator' ? (
            <div key="separator" className="tab_sep" />
          ) : (
            <button
              key={entry.key}
              className={entry.key === tab ? 'page_tab active' : 'page_tab'}
              onClick={() => setTab(entry.key)}
              onContextMenu={(event) => {
                event.preventDefault()
                const edit = editTabFor(entry.key)
                if (edit) setTab(edit)
              }}
            >
              <span className="page_tab_label">{entry.label}</span>
            </button>
          ),
        )}
      </div>
      <Content tab={tab} />
    </div>
  )
}
