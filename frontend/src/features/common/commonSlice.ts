import { createSlice, type PayloadAction } from '@reduxjs/toolkit'
import type {
  Anime,
  Episode,
  HistoryEntry,
  HomeBlock,
  InternetInfo,
  PageProps,
  SkipMoment,
  TranslationEntry,
  User,
  VideoSource,
} from '../../shared/types'

export const HISTORY_LIMIT = 15

export interface PageRequest {
  page: string
  hisId?: number
}

export interface CommonFields {
  theme: string
  fullscreen: boolean
  titleBarHidden: boolean
  currentPage: string
  currentPageLoading: PageRequest
  pageProps: PageProps | undefined
  pagesHistory: HistoryEntry[]
  currentHistoryId?: number
  currentAnime: Anime | undefined
  currentEpisode: Episode | undefined
  currentTranslation: TranslationEntry | undefined
  currentQualities: VideoSource[] | undefined
  currentQuality: VideoSource | undefined
  skips: SkipMoment[] | undefined
  playerMessage: string | undefined
  homePageLists: HomeBlock[]
  userInfo: User | null | undefined
  internetInfo: InternetInfo | undefined
}

// The fields sit one level under the slice's name (state.common.common) on purpose:
// automation, the e2e tests and the benchmarks read the live store at that depth.
// Only commonSelectors.ts reads it.
export interface CommonState {
  common: CommonFields
}

export function initialCommonFields(): CommonFields {
  return {
    theme: '',
    fullscreen: false,
    titleBarHidden: false,
    currentPage: 'index',
    currentPageLoading: { page: 'index' },
    pageProps: {},
    pagesHistory: [],
    currentAnime: undefined,
    currentEpisode: undefined,
    currentTranslation: undefined,
    currentQualities: undefined,
    currentQuality: undefined,
    skips: undefined,
    playerMessage: undefined,
    homePageLists: [],
    userInfo: undefined,
    internetInfo: undefined,
  }
}

type Reducer<T> = (state: CommonState, action: PayloadAction<T>) => void

function field<K extends keyof CommonFields>(key: K): Reducer<CommonFields[K]> {
  return (state, action) => {
    state.common[key] = action.payload as never
  }
}

// The window: theme, full screen and the title bar's fade.
const windowReducers = {
  setTitleBarHidden: field('titleBarHidden') as Reducer<boolean>,
  setTheme: field('theme') as Reducer<string>,
  setFullscreen: field('fullscreen') as Reducer<boolean>,
}

// Pages and their history: setPage shows the loading page, setPage2 commits.
const pageReducers = {
  setPage: (state: CommonState, action: PayloadAction<PageRequest>) => {
    state.common.currentPage = 'loading'
    state.common.currentPageLoading = action.payload
  },
  // The name is kept as it is: it is the action type "common/setPage2" that
  // automation and the e2e tests dispatch and wait for.
  setPage2: {
    // The entry's id is the commit time; taking it in prepare keeps the reducer pure.
    reducer: (state: CommonState, action: PayloadAction<PageRequest, string, { now: number }>) => {
      const { page, hisId } = action.payload
      const common = state.common
      common.currentPage = page
      if (hisId !== undefined) {
        common.currentHistoryId = hisId
        return
      }
      const id = action.meta.now
      while (common.pagesHistory.length >= HISTORY_LIMIT) common.pagesHistory.shift()
      common.pagesHistory.push({ id, page, props: common.pageProps })
      common.currentHistoryId = id
    },
    prepare: (request: PageRequest) => ({ payload: request, meta: { now: Date.now() } }),
  },
  setPageProps: field('pageProps') as Reducer<PageProps | undefined>,
  // Another account signed in: the pages and history of the one before are not its own.
  dropPages: (state: CommonState) => {
    const fresh = initialCommonFields()
    const common = state.common
    common.currentPage = fresh.currentPage
    common.currentPageLoading = fresh.currentPageLoading
    common.pageProps = fresh.pageProps
    common.pagesHistory = fresh.pagesHistory
    delete common.currentHistoryId
    common.currentAnime = fresh.currentAnime
  },
}

// What the anime page and the player pages share.
const playerReducers = {
  setCurrentAnime: field('currentAnime') as Reducer<Anime | undefined>,
  setCurrentEpisode: field('currentEpisode') as Reducer<Episode | undefined>,
  setCurrentTranslation: field('currentTranslation') as Reducer<TranslationEntry | undefined>,
  setCurrentQualities: field('currentQualities') as Reducer<VideoSource[] | undefined>,
  setCurrentQuality: field('currentQuality') as Reducer<VideoSource | undefined>,
  setSkips: field('skips') as Reducer<SkipMoment[] | undefined>,
  setPlayerMessage: field('playerMessage') as Reducer<string | undefined>,
}

// The home page's blocks.
const homeReducers = {
  addHomeBlock: (state: CommonState, action: PayloadAction<HomeBlock>) => {
    const lists = state.common.homePageLists.filter((block) => block.title !== action.payload.title)
    lists.push(action.payload)
    state.common.homePageLists = lists
  },
}

// The signed-in user and the connection.
const sessionReducers = {
  setUserInfo: field('userInfo') as Reducer<User | null | undefined>,
  setInternetInfo: field('internetInfo') as Reducer<InternetInfo | undefined>,
}

export const commonSlice = createSlice({
  name: 'common',
  initialState: (): CommonState => ({ common: initialCommonFields() }),
  reducers: { ...windowReducers, ...pageReducers, ...playerReducers, ...homeReducers, ...sessionReducers },
})

export const {
  setTitleBarHidden,
  setTheme,
  setFullscreen,
  setPage,
  setPage2,
  setPageProps,
  dropPages,
  setCurrentAnime,
  setCurrentEpisode,
  setCurrentTranslation,
  setCurrentQualities,
  setCurrentQuality,
  setSkips,
  setPlayerMessage,
  addHomeBlock,
  setUserInfo,
  setInternetInfo,
} = commonSlice.actions

export const commonReducer = commonSlice.reducer
