import { useAppDispatch } from '../../app/hooks'
import type { Anime } from '../../shared/types'
import { AnimeCard } from '../../widgets/AnimeCard'

interface FilterResultsProps {
  results: Anime[]
  page: number
  setPage: (page: number) => void
}

export function FilterResults({ results, page, setPage }: FilterResultsProps) {
  const dispatch = useAppDispatch()
  return (
    <div className="search_filter_results">
      {results.map((anime, i) => (
        <AnimeCard key={`${anime.id}-${i}`} anime={anime} dispatch={dispatch} />
      ))}
      <div className="search_filter_results_pages_buttons">
        {page > 0 && (
          <button onClick={() => setPage(page - 1)}>
            <span className="material-symbols-rounded">arrow_back</span>
          </button>
        )}
        <button onClick={() => setPage(page + 1)}>
          <span className="material-symbols-rounded">arrow_forward</span>
        </button>
        <button className="page-ind">Страница {page + 1}</button>
      </div>
      {/* Room below the last row, so the fixed pager never covers a card. */}
      <div style={{ height: 300, width: '90vw' }} />
    </div>
  )
}
