import { apiClient } from '../../app/composition'
import { answerListOf, isAnime, isAnimeId, listOf } from '../../shared/records'
import type { Anime } from '../../shared/types'

export interface HomeBlockDef {
  number: number
  title: string
  load: (http: Pick<typeof apiClient, 'get'>) => Promise<Anime[]>
}

const filter = (query: string) => async (http: Pick<typeof apiClient, 'get'>) =>
  answerListOf((await http.get<unknown>('anime/filter?size=15&page=0&' + query)).data, isAnime, 'anime/filter')

// Shown top to bottom in this order; a block's number names its cache file.
export const HOME_BLOCKS: HomeBlockDef[] = [
  {
    number: 0,
    title: 'Сейчас смотрят',
    load: async (http) => {
      const ids = listOf((await http.get<unknown>('episodes/saves/popular?days=7')).data, isAnimeId)
      const list = ids.map((id) => encodeURIComponent(String(id))).join(',')
      return answerListOf((await http.get<unknown>('anime/ids?ids=' + list)).data, isAnime, 'anime/ids')
    },
  },
  { number: 1, title: 'Доступно в 4К', load: filter('uhd=true') },
  { number: 2, title: 'Онгоинги', load: filter('score_start=7&status=ongoing&kind=tv') },
  { number: 4, title: 'Доступно в 2К', load: filter('qhd=true') },
  { number: 3, title: 'Лучшее', load: filter('score_start=9') },
]

export const homeCacheFile = (number: number) => `home_${number}.json`
