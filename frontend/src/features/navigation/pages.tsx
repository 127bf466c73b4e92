import type { ComponentType } from 'react'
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
import { selectCurrentPage } from '../common/commonSelectors'

export interface PageEntry {
  component: ComponentType<PageProperties>
  /** Whether the navigation bar is drawn over the page; NavigationBar reads it here. */
  navigationBar: 'shown' | 'hidden'
}

// Page name to page. The names are the store's page names, which history entries
// and automation carry, so they stay as they are.
export const PAGES: Record<string, PageEntry> = {
  loading: { component: LoadingPage, navigationBar: 'shown' },
  index: { component: IndexPage, navigationBar: 'shown' },
  my: { component: MyPage, navigationBar: 'shown' },
  search: { component: SearchPage, navigationBar: 'shown' },
  anime: { component: AnimePage, navigationBar: 'shown' },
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

/** Shows the page named by currentPage; an unknown name shows none. */
export function PageRouter({ wsRef }: PageProperties) {
  const currentPage = useAppSelector(selectCurrentPage)
  const entry = pageEntry(currentPage)
  if (!entry) return null
  const Page = entry.component
  // The key remounts the target, and clears a failure, on every switch.
  return (
    <PageBoundary key={currentPage} name={currentPage}>
      <Page wsRef={wsRef} />
    </PageBoundary>
  )
}
