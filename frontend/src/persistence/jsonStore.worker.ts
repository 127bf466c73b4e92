// Holds the large cache files away from the page's thread: their parse, the
// changes and the indented text of each write run here.
import { JsonStore, type StoreRequest } from './jsonStore'

const store = new JsonStore()
self.onmessage = (event: MessageEvent<{ id: number; request: StoreRequest }>) => {
  const { id, request } = event.data
  try {
    self.postMessage({ id, reply: store.handle(request) })
  } catch (error) {
    self.postMessage({ id, error: error instanceof Error ? error.message : String(error) })
  }
}
