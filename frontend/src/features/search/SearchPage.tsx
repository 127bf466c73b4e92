import { useEffect, useRef, useState } from 'react'
import { useAppDispatch } from '../../app/hooks'
import { cacheAnimeList } from '../../persistence/recordCache'
import { getRecentSearches } from '../../persistence/settings'
import type { Anime, RecentSearch } from '../../shared/types'
import { AnimeCard, openAnimePage } from '../../widgets/AnimeCard'
import { Loader } from '../../widgets/Loader'
import { FilterResults } from './FilterResults'
import { lastNumberIn, type FilterEntry } from './filters'
import { RecentSearches } from './RecentSearches'
import { searchTitles } from './requests'
import { SearchFilter } from './SearchFilter'

export const SEARCH_DELAY_MS = 1500

export function SearchPage() {
  const dispatch = useAppDispatch()
  const [text, setText] = useState('')
  const [results, setResults] = useState<Anime[]>([])
  const [searching, setSearching] = useState(false)
  const [recent, setRecent] = useState<RecentSearch[]>(() => getRecentSearches())
  const [filterQuery, setFilterQuery] = useState<FilterEntry[]>([])
  const [filterResults, setFilterResults] = useState<Anime[]>([])
  const [filterPage, setFilterPage] = useState(0)
  const pending = useRef<ReturnType<typeof setTimeout> | undefined>(undefined)

  // The page's state goes with it; a wait still running has nothing to show.
  useEffect(() => () => clearTimeout(pending.current), [])

  const search = (value: string) => {
    clearTimeout(pending.current)
    pending.current = undefined
    if (value === '') {
      setSearching(false)
      return
    }
    setSearching(true)
    pending.current = setTimeout(() => {
      pending.current = undefined
      searchTitles(value).then(
        (list) => {
          setSearching(false)
          setResults(list)
          void cacheAnimeList(list)
        },
        () => setSearching(false),
      )
    }, SEARCH_DELAY_MS)
  }

  const onKeyDown = (key: string) => {
    if (key !== 'Enter') return
    const id = lastNumberIn(text)
    if (id !== undefined && id !== 0) openAnimePage(dispatch, id)
    else search(text)
  }

  return (
    <div className="index-block">
      <input
        className="search_input"
        placeholder="Что хочешь посмотреть?"
        value={text}
        onChange={(event) => {
          setText(event.target.value)
          search(event.target.value)
        }}
        onKeyDown={(event) => onKeyDown(event.key)}
      />
      <div className="index-page-block-title search-page-block-title">
        <span className="search-page-block-title-text">{text === '' ? 'Начните писать' : `Поиск "${text}":`}</span>
        {searching && (
          <div className="search_loader">
            <Loader size={28} />
          </div>
        )}
      </div>
      {text !== '' && (
        <div className="index-block-content">
          {results.map((anime, i) => (
            <AnimeCard key={`${anime.id}-${i}`} anime={anime} dispatch={dispatch} />
          ))}
        </div>
      )}
      <div className="search_other_blocks">
        {filterResults.length > 0 ? (
          <FilterResults results={filterResults} page={filterPage} setPage={setFilterPage} />
        ) : (
          <RecentSearches text={text} list={recent} setList={setRecent} />
        )}
        {text === '' && (
          <SearchFilter
            query={filterQuery}
            setQuery={setFilterQuery}
            results={filterResults}
            setResults={setFilterResults}
            page={filterPage}
          />
        )}
      </div>
    </div>
  )
}
