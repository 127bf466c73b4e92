// The title page's cache files, read during the navigation's loading step.
// The cached title goes into the store before the page mounts, so the page's
// first render draws the title and its episodes, with no render before the
// first paint for what a cache read brings a moment later.
import type { AppStore } from '../../app/store'
import { apiClient } from '../../app/composition'
import { apiPath } from '../../api/path'
import { answerListOf, isEpisode } from '../../shared/records'
import type { Episode } from '../../shared/types'
import { peekCachedAnime, prefetchCachedAnime } from '../../persistence/recordCache'
import { setCurrentAnime } from '../common/commonSlice'
import { selectCurrentAnime, selectCurrentPage, selectCurrentPageLoading, selectPageProps } from '../common/commonSelectors'
import type { Anime } from '../../shared/types'
import { PREFETCH_KEEP_MS } from '../../persistence/jsonFiles'
import { prefetchCachedEpisodes } from './episodesCache'

// The record the loading step put into the store: still to be refreshed.
let aheadTitle: Anime | undefined

// The title's episode request, sent during the loading step: an answer that
// came by the page's first render draws the whole list with it, without the
// loading notice.
interface EpisodesAhead {
  id: number
  answer: Promise<Episode[]>
  settled?: Episode[]
  until: number
}
let episodesAhead: EpisodesAhead | undefined

function askEpisodesAhead(id: number) {
  const answer = apiClient.get(apiPath`episodes/anime/${id}`).then((reply) => answerListOf(reply.data, isEpisode, 'episodes/anime'))
  const entry: EpisodesAhead = { id, answer, until: Date.now() + PREFETCH_KEEP_MS }
  // The page that takes it reports a failure; one no page took is dropped.
  answer.then(
    (list) => (entry.settled = list),
    () => undefined,
  )
  episodesAhead = entry
}

/** The episode request sent ahead for the title while it is fresh, without taking it. */
export function episodesAheadFor(id: number): Pick<EpisodesAhead, 'answer' | 'settled'> | undefined {
  return episodesAhead && episodesAhead.id === id && episodesAhead.until >= Date.now() ? episodesAhead : undefined
}

/** Takes the request sent ahead for the title: a later visit asks again. */
export function takeEpisodesAhead(id: number): Pick<EpisodesAhead, 'answer' | 'settled'> | undefined {
  const ahead = episodesAheadFor(id)
  if (ahead) episodesAhead = undefined
  return ahead
}

export function warmUpAnimePage(store: Pick<AppStore, 'getState' | 'dispatch'>): void {
  const id = Number(selectPageProps(store.getState())?.id)
  if (!id) return
  void prefetchCachedEpisodes(id)
  askEpisodesAhead(id)
  const current = selectCurrentAnime(store.getState())
  if (current !== undefined && Number(current.id) === id) return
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
