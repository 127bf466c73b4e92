// Holds the large cache files away from the page's thread: their parse, the
// changes and the indented text of each write run here.
import { JsonStore, storeMessages, type StoreRequest } from './jsonStore'

const store = new JsonStore()
self.onmessage = (event: MessageEvent<{ id: number; request: StoreRequest }>) => {
  const { id, request } = event.data
  for (const message of storeMessages(store, id, request)) self.postMessage(message)
}
