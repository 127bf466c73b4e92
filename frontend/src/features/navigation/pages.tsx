import { useEffect, useLayoutEffect, useRef, useState, type ComponentType, type ReactNode } from 'react'
import { createPortal } from 'react-dom'
import { useAppSelector } from '../../app/hooks'
import { AnimePage } from '../anime/AnimePage'
import { FriendsPage } from '../friends/FriendsPage'
import { IndexPage } from '../home/IndexPage'
import { MyPage } from '../my/MyPage'
import { ChoosePlayerPage } from '../outsidePlayer/ChoosePlayerPage'
import { KodikPlayerPage } from '../outsidePlayer/KodikPlayerPage'
import { PlayerPage } from '../player/PlayerPage'
import { ProfilePage } from '../profile/ProfilePage'
import { SearchPage } from '../search/SearchPage'
import { WatchTogetherEnterPage } from '../watchTogether/WatchTogetherEnterPage'
import { WatchTogetherPage } from '../watchTogether/WatchTogetherPage'
import { SettingsPage } from '../settings/SettingsPage'
import { SnakeGame } from '../snake/SnakeGame'
import { LoadingPage } from './LoadingPage'
import type { PageProperties } from './pageProperties'
import { PageBoundary } from './PageBoundary'
import { selectCurrentPage, selectCurrentPageLoading } from '../common/commonSelectors'
import { followPage, NO_AHEAD } from './aheadPage'

export interface PageEntry {
  component: ComponentType<PageProperties>
  /** Whether the navigation bar is drawn over the page; NavigationBar reads it here. */
  navigationBar: 'shown' | 'hidden'
  /**
   * Rendered hidden while the loading step before it stands: the step's end
   * then only shows it, and its first frame costs what the same markup would.
   */
  drawnAhead?: true
}

// Page name to page. The names are the store's page names, which history entries
// and automation carry, so they stay as they are.
export const PAGES: Record<string, PageEntry> = {
  loading: { component: LoadingPage, navigationBar: 'shown' },
  index: { component: IndexPage, navigationBar: 'shown' },
  my: { component: MyPage, navigationBar: 'shown' },
  search: { component: SearchPage, navigationBar: 'shown' },
  anime: { component: AnimePage, navigationBar: 'shown', drawnAhead: true },
  'choose-player': { component: ChoosePlayerPage, navigationBar: 'shown' },
  player: { component: PlayerPage, navigationBar: 'hidden' },
  'player-kodik': { component: KodikPlayerPage, navigationBar: 'shown' },
  friends: { component: FriendsPage, navigationBar: 'shown' },
  profile: { component: ProfilePage, navigationBar: 'shown' },
  settings: { component: SettingsPage, navigationBar: 'shown' },
  'watch-together': { component: WatchTogetherPage, navigationBar: 'hidden' },
  'watch-together-enter': { component: WatchTogetherEnterPage, navigationBar: 'shown' },
  snake: { component: SnakeGame, navigationBar: 'shown' },
}

/** The table's entry for a page name; an unknown name has none. */
export function pageEntry(name: string): PageEntry | undefined {
  return Object.hasOwn(PAGES, name) ? PAGES[name] : undefined
}

const drawsAhead = (name: string) => pageEntry(name)?.drawnAhead === true

/**
 * Shows the page named by currentPage; an unknown name shows none. During a
 * loading step before a page drawn ahead, that page is rendered too, out of
 * the document, into a box that is put in its place once the step commits
 * it. It is rendered once the step's spinner is on the screen, so the press
 * answers with the spinner at once, and the step's requests are sent before
 * the page takes them.
 */
export function PageRouter({ wsRef }: PageProperties) {
  const currentPage = useAppSelector(selectCurrentPage)
  const pendingPage = useAppSelector((state) => selectCurrentPageLoading(state).page)
  const followed = useRef(NO_AHEAD)
  followed.current = followPage(followed.current, currentPage, pendingPage, drawsAhead)
  const { ahead } = followed.current
  const shownAhead = ahead?.page === currentPage
  // The step whose page may be drawn: set after the frame that shows its spinner.
  const [drawable, setDrawable] = useState(0)
  const aheadKey = ahead?.key ?? 0
  useEffect(() => {
    if (aheadKey <= drawable) return
    let timer: ReturnType<typeof setTimeout> | undefined
    const frame = requestAnimationFrame(() => {
      timer = setTimeout(() => setDrawable(aheadKey))
    })
    return () => {
      cancelAnimationFrame(frame)
      clearTimeout(timer)
    }
  }, [aheadKey, drawable])
  const shown: ReactNode[] = []
  const entry = pageEntry(currentPage)
  // The key remounts the target, and clears a failure, on every switch.
  if (entry && !shownAhead) shown.push(boundary(currentPage, currentPage, entry, wsRef))
  if (ahead) {
    const aheadEntry = pageEntry(ahead.page)
    shown.push(
      <AheadPage key={`ahead-${ahead.key}`} shown={shownAhead} drawn={shownAhead || drawable >= ahead.key}>
        {aheadEntry && boundary(ahead.page, ahead.page, aheadEntry, wsRef)}
      </AheadPage>,
    )
  }
  return shown
}

function boundary(key: string, name: string, entry: PageEntry, wsRef: PageProperties['wsRef']) {
  const Page = entry.component
  return (
    <PageBoundary key={key} name={name}>
      <Page wsRef={wsRef} />
    </PageBoundary>
  )
}

/**
 * A page rendered into a box of its own while out of the document (nothing
 * finds it, nothing lays it out), the box moved into its place when shown.
 */
function AheadPage({ shown, drawn, children }: { shown: boolean; drawn: boolean; children: ReactNode }) {
  const [box] = useState(() => {
    const element = document.createElement('div')
    element.className = 'page-ahead'
    return element
  })
  const slot = useRef<HTMLDivElement>(null)
  useLayoutEffect(() => {
    if (shown) slot.current?.append(box)
  }, [shown, box])
  return (
    <div ref={slot} className="page-ahead-slot">
      {drawn && createPortal(children, box)}
    </div>
  )
}
