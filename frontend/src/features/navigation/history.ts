import type { AppDispatch, RootState } from '../../app/store'
import { selectCurrentHistoryId, selectPagesHistory } from '../common/commonSelectors'
import { setPage, setPageProps } from '../common/commonSlice'

type GetState = () => RootState

export function goHome(dispatch: AppDispatch) {
  dispatch(setPage({ page: 'index' }))
  dispatch(setPageProps(undefined))
}

export function goBack(dispatch: AppDispatch, getState: GetState) {
  const state = getState()
  const pagesHistory = selectPagesHistory(state)
  const currentHistoryId = selectCurrentHistoryId(state)
  const at = pagesHistory.findIndex((entry) => entry.id === currentHistoryId)
  if (at <= 0) {
    goHome(dispatch)
    return
  }
  const entry = pagesHistory[at - 1]
  dispatch(setPageProps(entry.props))
  dispatch(setPage({ page: entry.page, hisId: entry.id }))
}

export function goForward(dispatch: AppDispatch, getState: GetState) {
  const state = getState()
  const pagesHistory = selectPagesHistory(state)
  const currentHistoryId = selectCurrentHistoryId(state)
  const at = pagesHistory.findIndex((entry) => entry.id === currentHistoryId)
  if (at < 0 || at + 1 >= pagesHistory.length) return
  const entry = pagesHistory[at + 1]
  dispatch(setPageProps(entry.props))
  dispatch(setPage({ page: entry.page, hisId: entry.id }))
}
