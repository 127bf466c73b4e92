// Which page is drawn hidden behind the loading step, so the step's end shows
// a page already rendered instead of rendering it then.

export const LOADING_PAGE = 'loading'

/** The page drawn ahead, and the key its box keeps once the step commits it. */
export interface AheadPage {
  page: string
  key: number
}

export interface AheadState {
  /** The current page at the last look. */
  seen: string
  ahead?: AheadPage
  /** How many pages were drawn ahead: each step's page is a page of its own. */
  made: number
}

export const NO_AHEAD: AheadState = { seen: '', made: 0 }

/**
 * The state after the current page is `currentPage` and the request pending
 * is `pending`. A step draws ahead the page it was started for (the one it
 * commits: a request made during the step does not change it); the page stays
 * drawn once committed, and goes when any other page is shown.
 */
export function followPage(state: AheadState, currentPage: string, pending: string, drawsAhead: (page: string) => boolean): AheadState {
  if (currentPage === state.seen) return state
  if (currentPage === LOADING_PAGE) {
    if (!drawsAhead(pending)) return { seen: currentPage, made: state.made }
    return { seen: currentPage, ahead: { page: pending, key: state.made + 1 }, made: state.made + 1 }
  }
  const committed = state.seen === LOADING_PAGE && state.ahead?.page === currentPage
  return { seen: currentPage, ahead: committed ? state.ahead : undefined, made: state.made }
}
