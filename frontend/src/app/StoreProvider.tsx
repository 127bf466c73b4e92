import type { ReactNode } from 'react'
import { Provider } from 'react-redux'
import { appStore, type AppStore } from './store'

export function StoreProvider({ children, store = appStore }: { children: ReactNode; store?: AppStore }) {
  return <Provider store={store}>{children}</Provider>
}
