import { useAppDispatch } from '../../app/hooks'
import { addRecentSearch, removeRecentSearch } from '../../persistence/settings'
import type { RecentSearch } from '../../shared/types'
import { cssImage } from '../../shared/userPictures'
import { openAnimePage } from '../../widgets/AnimeCard'

interface RecentSearchesProps {
  text: string
  list: RecentSearch[]
  setList: (list: RecentSearch[]) => void
}

export function RecentSearches({ text, list, setList }: RecentSearchesProps) {
  const dispatch = useAppDispatch()
  if (text !== '' || list.length === 0) return null
  return (
    <div className="search_recent">
      {list.map((entry) => {
        const id = Number(entry.anime_id)
        return (
          <div
            key={id}
            className="search_recent_element"
            onClick={() => {
              openAnimePage(dispatch, id)
              addRecentSearch(id, entry.title || '', entry.pic)
            }}
          >
            <div className="search_recent_element_left">
              <div
                className="search_recent_element_pic"
                style={entry.pic ? { backgroundImage: cssImage(String(entry.pic)) } : undefined}
              />
              <p className="search_recent_element_title">{entry.title}</p>
            </div>
            <span
              className="search_recent_element_delete material-symbols-rounded"
              onClick={(event) => {
                event.stopPropagation()
                removeRecentSearch(id)
                setList(list.filter((other) => Number(other.anime_id) !== id))
              }}
            >
              close
            </span>
          </div>
        )
      })}
    </div>
  )
}
