import type { AppStore } from '../../app/store'
import { warmUpAnimePage } from '../anime/warmUp'

// What a page reads ahead while the loading step stands between it and the
// switch; pages that draw from the store need nothing.
export const PAGE_WARM_UPS: Record<string, (store: Pick<AppStore, 'getState' | 'dispatch'>) => void> = {
  anime: warmUpAnimePage,
}
