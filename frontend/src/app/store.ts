import { combineReducers, configureStore } from '@reduxjs/toolkit'
import { commonReducer } from '../features/common/commonSlice'
import { videosReducer } from '../features/videos/videosSlice'

const rootReducer = combineReducers({ common: commonReducer, videos: videosReducer })

export type RootState = ReturnType<typeof rootReducer>

/** A fresh store; the app uses one for the page's lifetime, tests make their own. */
export function makeStore(preloadedState?: Partial<RootState>) {
  return configureStore({ reducer: rootReducer, preloadedState })
}

export const appStore = makeStore()

export type AppStore = ReturnType<typeof makeStore>
export type AppDispatch = AppStore['dispatch']
