// The title page's cache files, read during the navigation's loading step.
// The cached title goes into the store before the page mounts, so the page's
// first render draws the title and its episodes, with no render before the
// first paint for what a cache read brings a moment later.
import type { AppStore } from '../../app/store'
import { loadJsonFile, prefetchJsonFile } from '../../persistence/jsonFiles'
import { ANIMES_FILE, peekCachedAnime } from '../../persistence/recordCache'
import { setCurrentAnime } from '../common/commonSlice'
import { selectCurrentAnime, selectCurrentPage, selectCurrentPageLoading, selectPageProps } from '../common/commonSelectors'
import type { Anime } from '../../shared/types'
import { EPISODES_FILE } from './episodesCache'

// The record the loading step put into the store: still to be refreshed.
let aheadTitle: Anime | undefined

export function warmUpAnimePage(store: Pick<AppStore, 'getState' | 'dispatch'>): void {
  prefetchJsonFile(EPISODES_FILE)
  prefetchJsonFile(ANIMES_FILE)
  const id = Number(selectPageProps(store.getState())?.id)
  if (!id) return
  const current = selectCurrentAnime(store.getState())
  if (current !== undefined && Number(current.id) === id) return
  // After the read ahead answers, while that title is still the one on its way.
  void loadJsonFile(ANIMES_FILE)
    .catch(() => undefined)
    .then(() => {
      const state = store.getState()
      const cached = peekCachedAnime(id)
      if (!cached || selectCurrentPage(state) !== 'loading' || selectCurrentPageLoading(state).page !== 'anime') return
      if (Number(selectPageProps(state)?.id) !== id || Number(selectCurrentAnime(state)?.id) === id) return
      aheadTitle = cached
      store.dispatch(setCurrentAnime(cached))
    })
}

/** Whether the record shown came from the loading step's read, so the page still asks for the fresh one. */
export const shownAhead = (record: Anime | undefined) => record !== undefined && record === aheadTitle

/** The fresh record came (or matched the one shown): the record in the store needs no refresh. */
export function refreshedAhead(): void {
  aheadTitle = undefined
}
