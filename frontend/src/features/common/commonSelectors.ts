// One reader per field of the common slice. The fields sit one level under the
// slice's own name (common.common) on purpose: automation, the e2e tests and the
// benchmarks read the live store at that depth, so the depth is written here only.
import type { RootState } from '../../app/store'
import type { CommonFields } from './commonSlice'

const fields = (state: RootState): CommonFields => state.common.common

export const selectTheme = (state: RootState) => fields(state).theme
export const selectFullscreen = (state: RootState) => fields(state).fullscreen
export const selectTitleBarHidden = (state: RootState) => fields(state).titleBarHidden

export const selectCurrentPage = (state: RootState) => fields(state).currentPage
export const selectCurrentPageLoading = (state: RootState) => fields(state).currentPageLoading
export const selectPageProps = (state: RootState) => fields(state).pageProps
export const selectPagesHistory = (state: RootState) => fields(state).pagesHistory
export const selectCurrentHistoryId = (state: RootState) => fields(state).currentHistoryId

export const selectCurrentAnime = (state: RootState) => fields(state).currentAnime
export const selectCurrentEpisode = (state: RootState) => fields(state).currentEpisode
export const selectCurrentTranslation = (state: RootState) => fields(state).currentTranslation
export const selectCurrentQualities = (state: RootState) => fields(state).currentQualities
export const selectCurrentQuality = (state: RootState) => fields(state).currentQuality
export const selectSkips = (state: RootState) => fields(state).skips
export const selectPlayerMessage = (state: RootState) => fields(state).playerMessage

export const selectHomePageLists = (state: RootState) => fields(state).homePageLists
export const selectUserInfo = (state: RootState) => fields(state).userInfo
export const selectInternetInfo = (state: RootState) => fields(state).internetInfo
