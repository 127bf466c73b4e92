import type { ComponentType } from 'react'
import { useAppSelector } from '../../app/hooks'
import { IndexPage } from '../index/IndexPage'
import { LoadingPage } from './LoadingPage'

export interface PageEntry {
  component: ComponentType
  navigationBar: 'shown' | 'hidden'
}

// Page name to page. Pages not built yet are added here as they arrive.
export const PAGES: Record<string, PageEntry> = {
  loading: { component: LoadingPage, navigationBar: 'shown' },
  index: { component: IndexPage, navigationBar: 'shown' },
}

/** Shows the page named by currentPage; an unknown name shows none. */
export function PageRouter() {
  const currentPage = useAppSelector((state) => state.common.common.currentPage)
  const entry = Object.hasOwn(PAGES, currentPage) ? PAGES[currentPage] : undefined
  if (!entry) return null
  const Page = entry.component
  // The key remounts the target on every switch.
  return <Page key={currentPage} />
}
