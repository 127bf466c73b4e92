// The web view's URL classes make object addresses of its blobs and meet its
// fetch and form data; jsdom's own do neither, so the tests take Node's.
import { Blob as NodeBlob } from 'node:buffer'
import { URL as NodeURL, URLSearchParams as NodeURLSearchParams } from 'node:url'

globalThis.URL = NodeURL as unknown as typeof URL
globalThis.URLSearchParams = NodeURLSearchParams as unknown as typeof URLSearchParams
globalThis.Blob = NodeBlob as unknown as typeof Blob
