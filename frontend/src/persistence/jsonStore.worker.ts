// Holds the large cache files away from the page's thread: their parse, the
// changes, the indented text of each write and its way to and from the shell
// run here.
import { WorkerStore, type WorkerRequest } from './workerStore'

const store = new WorkerStore()
self.onmessage = (event: MessageEvent<{ id: number; request: WorkerRequest }>) => {
  const { id, request } = event.data
  store.handle(request).then(
    (reply) => self.postMessage({ id, reply }),
    (error) => self.postMessage({ id, error: error instanceof Error ? error.message : String(error) }),
  )
}
