// What the router hands every page. A leaf of its own, so the pages that take
// it need not import the router, which imports them.
import type { AppSocket } from '../appSocket/appSocket'

export interface PageProperties {
  /** The app socket holder; the player pages send watch data through it. */
  wsRef: Pick<AppSocket, 'current'>
}
