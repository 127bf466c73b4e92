import { useEffect, useState } from 'react'
import { cacheAnimeList } from '../../persistence/recordCache'
import type { Anime } from '../../shared/types'
import { FILTER_GROUPS, GENRES_FOLDED, isChosen, toggleFilter, type FilterEntry } from './filters'
import { filterTitles } from './requests'

interface SearchFilterProps {
  query: FilterEntry[]
  setQuery: (query: FilterEntry[]) => void
  results: Anime[]
  setResults: (results: Anime[]) => void
  page: number
}

export function SearchFilter({ query, setQuery, results, setResults, page }: SearchFilterProps) {
  const [expanded, setExpanded] = useState(false)

  // Runs again on every change and each time the filter is shown again (mount).
  useEffect(() => {
    if (query.length === 0) {
      setResults([])
      return
    }
    // Only the latest request's answer applies: a late one must not bring
    // back results for choices that are gone.
    let latest = true
    filterTitles(query, page).then(
      (list) => {
        void cacheAnimeList(list)
        if (latest) setResults(list)
      },
      () => {
        if (latest) setResults([])
      },
    )
    return () => {
      latest = false
    }
  }, [query, page, setResults])

  const shown = results.length > 0
  return (
    <div className={shown ? 'search_filter active' : 'search_filter'}>
      {shown && (
        <button style={{ width: 'fit-content', marginBottom: 10 }} onClick={() => setQuery([])}>
          Сбросить
        </button>
      )}
      {FILTER_GROUPS.map((group) => {
        const folded = group.entries === FILTER_GROUPS[0].entries && !expanded
        const entries = folded ? group.entries.slice(0, GENRES_FOLDED) : group.entries
        return (
          <div key={group.title}>
            <div className="index-page-block-title search_filter_title">{group.title}</div>
            <div className="search_filter_vars">
              {entries.map((entry) => (
                <button
                  key={entry.ru}
                  className={isChosen(query, entry) ? 'search_active_button' : undefined}
                  onClick={() => setQuery(toggleFilter(query, entry))}
                >
                  {entry.ru}
                </button>
              ))}
              {folded && (
                <button className="search_more" onClick={() => setExpanded(true)}>
                  ...
                </button>
              )}
            </div>
          </div>
        )
      })}
    </div>
  )
}
