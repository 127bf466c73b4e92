import { useEffect } from 'react'
import { useAppDispatch, useAppStore } from '../../app/hooks'
import { setPage2 } from '../common/commonSlice'
import { Loader } from '../../widgets/Loader'
import { selectCurrentPageLoading } from '../common/commonSelectors'
import { PAGE_WARM_UPS } from './warmUps'

export const LOADING_STEP_MS = 500

export function LoadingPage() {
  const dispatch = useAppDispatch()
  const store = useAppStore()
  useEffect(() => {
    // The step commits the request pending at mount; later setPage calls
    // during the wait do not change what it commits.
    const request = selectCurrentPageLoading(store.getState())
    if (Object.hasOwn(PAGE_WARM_UPS, request.page)) PAGE_WARM_UPS[request.page](store)
    const timer = setTimeout(() => dispatch(setPage2(request)), LOADING_STEP_MS)
    return () => clearTimeout(timer)
  }, [dispatch, store])
  return <Loader size={77} color="#aaa" />
}
