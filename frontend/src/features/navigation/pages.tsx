import type { ComponentType } from 'react'
import { useAppSelector } from '../../app/hooks'
import type { AppSocket } from '../appSocket/appSocket'
import { AnimePage } from '../anime/AnimePage'
import { FriendsPage } from '../friends/FriendsPage'
import { IndexPage } from '../index/IndexPage'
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
import { PageBoundary } from './PageBoundary'
import { selectCurrentPage } from '../common/commonSelectors'

export interface PageProperties {
  /** The app socket holder; the player pages send watch data through it. */
  wsRef: Pick<AppSocket, 'current'>
}

export interface PageEntry {
  component: ComponentType<PageProperties>
  navigationBar: 'shown' | 'hidden'
}

// Stands in for a page that is not built yet, so navigating to it works.
function pending(name: string): ComponentType<PageProperties> {
  const Pending = () => <div className={`${name}_page`} />
  Pending.displayName = `Pending(${name})`
  return Pending
}

// Page name to page.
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

/** Shows the page named by currentPage; an unknown name shows none. */
export function PageRouter({ wsRef }: PageProperties) {
  const currentPage = useAppSelector(selectCurrentPage)
  const entry = Object.hasOwn(PAGES, currentPage) ? PAGES[currentPage] : undefined
  if (!entry) return null
  const Page = entry.component
  // The key remounts the target, and clears a failure, on every switch.
  return (
    <PageBoundary key={currentPage} name={currentPage}>
      <Page wsRef={wsRef} />
    </PageBoundary>
  )
}
