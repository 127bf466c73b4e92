// The title page's cache files and requests, read and sent during the
// navigation's loading step. The cached title goes into the store before the
// page mounts, so the page's first render draws the title and its episodes,
// with no render before the first paint for what a cache read brings a moment later.
import type { AppStore } from '../../app/store'
import type { Anime } from '../../shared/types'
import { peekCachedAnime, prefetchCachedAnime } from '../../persistence/recordCache'
import { setCurrentAnime } from '../common/commonSlice'
import { selectCurrentAnime, selectCurrentPage, selectCurrentPageLoading, selectInternetInfo, selectPageProps } from '../common/commonSelectors'
import { PREFETCH_KEEP_MS } from '../../persistence/jsonFiles'
import { getAccessToken } from '../../api/tokens'
import { getAnimeFolders, getMyFolders } from '../folders/folders'
import { cacheEpisodes, prefetchCachedEpisodes } from './episodesCache'
import { isBlockedInRegion } from './region'
import { getEpisodes, getLatestSaveAnswer, getRelatedTitles, getTitleAnswer } from './requests'

// The record the loading step put into the store: still to be refreshed.
let aheadTitle: Anime | undefined

// The page's requests, sent during the loading step instead of at the page's
// mount: the step's 500 ms cover their round trips, and an answer that came
// by the first render is drawn with it (the episodes without the loading notice).
const PAGE_REQUESTS = {
  title: getTitleAnswer,
  save: getLatestSaveAnswer,
  // Cached as it lands: during the step for one sent ahead, so the copy for
  // the cache's worker is not made between the page's first render and its frame.
  episodes: (id: number) =>
    getEpisodes(id).then((list) => {
      void cacheEpisodes(id, list)
      return list
    }),
  myFolders: () => getMyFolders(),
  titleFolders: getAnimeFolders,
  related: getRelatedTitles,
}
type PageRequest = keyof typeof PAGE_REQUESTS
type AnswerOf<K extends PageRequest> = Awaited<ReturnType<(typeof PAGE_REQUESTS)[K]>>

interface Ahead<T> {
  id: number
  // The session it was sent for: a save or a folder list is one account's.
  account: string | undefined
  answer: Promise<T>
  settled?: T
  until: number
}
const sentAhead = new Map<PageRequest, Ahead<unknown>>()

function sendAhead(kind: PageRequest, id: number) {
  const answer: Promise<unknown> = PAGE_REQUESTS[kind](id)
  const entry: Ahead<unknown> = { id, account: getAccessToken(), answer, until: Date.now() + PREFETCH_KEEP_MS }
  // The page that takes it reports a failure; one no page took is dropped.
  answer.then(
    (value) => (entry.settled = value),
    () => undefined,
  )
  sentAhead.set(kind, entry)
}

/** The request sent ahead for the title while it is fresh, without taking it. */
export function aheadFor<K extends PageRequest>(kind: K, id: number): Pick<Ahead<AnswerOf<K>>, 'answer' | 'settled'> | undefined {
  const entry = sentAhead.get(kind)
  const fresh = entry && entry.id === id && entry.account === getAccessToken() && entry.until >= Date.now()
  return fresh ? (entry as Ahead<AnswerOf<K>>) : undefined
}

/** The page's request: the one sent ahead for the title, taken (a later visit asks again), or else sent now. */
export function pageRequest<K extends PageRequest>(kind: K, id: number): Promise<AnswerOf<K>> {
  const ahead = aheadFor(kind, id)
  if (!ahead) return PAGE_REQUESTS[kind](id) as Promise<AnswerOf<K>>
  sentAhead.delete(kind)
  return ahead.answer
}

export function warmUpAnimePage(store: Pick<AppStore, 'getState' | 'dispatch'>): void {
  const id = Number(selectPageProps(store.getState())?.id)
  if (!id) return
  void prefetchCachedEpisodes(id)
  sendAhead('episodes', id)
  sendAhead('related', id)
  const current = selectCurrentAnime(store.getState())
  const known = current !== undefined && Number(current.id) === id ? current : peekCachedAnime(id)
  // The buttons' requests, unless the title is known to be barred here: its page draws no buttons.
  if (!known || !isBlockedInRegion(selectInternetInfo(store.getState()), known)) {
    sendAhead('save', id)
    sendAhead('myFolders', id)
    sendAhead('titleFolders', id)
  }
  if (current !== undefined && Number(current.id) === id) return
  sendAhead('title', id)
  // After the look-up ahead answers, while that title is still the one on its way.
  void prefetchCachedAnime(id)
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
