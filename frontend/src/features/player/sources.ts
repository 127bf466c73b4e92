// What can be played for one episode in one translation: the platform's own
// uploads, the relayed dubbing group and Kodik, merged into one list per
// quality; the Auto stream's address; the quality tables; the source cache.
import { apiClient, reportError } from '../../app/composition'
import { apiPath } from '../../api/path'
import { changeJsonFile, queryJsonFile } from '../../persistence/jsonFiles'
import { DEFAULT_CLIENT_IP, GROUP_REPORT_LABEL, GROUP_SOURCE, SETTINGS } from '../../settings'
import { isRecord, isVideoSource, listOf } from '../../shared/records'
import type { TranslationEntry, VideoSource } from '../../shared/types'

// The Auto entry's code is ours, one above the platform's 4K so it sorts first; the
// source cache and the download records store it, so it stays as it is.
export const AUTO_QUALITY = 2161
export const SOURCES_CACHE_FILE = 'video_sources.json'
// Kept on purpose: the platform files reports under this exact text, trailing semicolon included.
export const REPORT_CLASSIFICATION = 'v3_get_sources;'
export const OWN_SOURCE_NAME = 'velmora'
export const KODIK_SOURCE = 'kodik'
/** An address this short or shorter is no address. */
export const MIN_SOURCE_LENGTH = 10

// Codes with their own label, badge and kind; any other code is "<code>p" with neither.
// The odd codes are the platform's (2160, 2159 and 1440 name its own 4K and 2K variants,
// as its servers send them and stored lists keep them): they are not to be tidied.
const QUALITY_TABLE: Record<number, { label: string; badge: string; kind: string }> = {
  2161: { label: 'Авто', badge: 'Auto', kind: 'AUTO' },
  2160: { label: '4K', badge: '4K', kind: 'LOSSLESS' },
  2159: { label: '4K', badge: '4K', kind: 'LITE' },
  1440: { label: '2K', badge: '2K', kind: 'LLDG' },
  1080: { label: '1080p', badge: 'HD', kind: '' },
  720: { label: '720p', badge: 'HD', kind: 'Kodik' },
  480: { label: '480p', badge: '', kind: 'Kodik' },
  360: { label: '360p', badge: '', kind: 'Kodik' },
}

const KIND_INFO: Record<string, { title: string; text: string }> = {
  lossless: {
    title: 'Lossless',
    text: 'Видео загруженное пользователем в том качестве, в котором он его загрузил.\nМаксимальное качество видео, битрейт без изменений.',
  },
  lite: {
    title: 'Lite',
    text: 'Битрейт видео уменьшен. Возможны просадки качества и артефакты. Подходит для слабого интернета.',
  },
  lldg: {
    title: 'LLDG',
    text: 'Разрешение видео уменьшено с исходного 4К. Подходит если ваш монитор разрешением меньше чем 4К и если у вас слабое интернет соединение.',
  },
  auto: {
    title: 'Auto',
    text: 'Битрейт и разрешение видео будет автоматически меняться исходя из вашего интернет соединения.',
  },
  kodik: { title: 'Kodik', text: 'Источник видео - Kodik' },
}

type QualityCarrier = Pick<VideoSource, 'quality'> | undefined | null

export function qualityLabel(code: number): string {
  return Object.hasOwn(QUALITY_TABLE, code) ? QUALITY_TABLE[code].label : `${code}p`
}

export function qualityBadge(source: QualityCarrier): string {
  if (!source?.quality || !Object.hasOwn(QUALITY_TABLE, source.quality)) return ''
  return QUALITY_TABLE[source.quality].badge
}

export function qualityKind(source: QualityCarrier): string {
  if (!source?.quality || !Object.hasOwn(QUALITY_TABLE, source.quality)) return ''
  return QUALITY_TABLE[source.quality].kind
}

export function qualityKindInfo(source: QualityCarrier): { title: string; text: string } {
  const kind = qualityKind(source).toLowerCase()
  return Object.hasOwn(KIND_INFO, kind) ? KIND_INFO[kind] : { title: '', text: '' }
}

const qualityOf = (source: QualityCarrier) => (typeof source?.quality === 'number' ? source.quality : 0)

/** Highest quality first; a missing quality counts as 0. */
export function compareQualityDesc(a: QualityCarrier, b: QualityCarrier): number {
  return qualityOf(b) - qualityOf(a)
}

const qualsCount = (entry: Pick<TranslationEntry, 'quals'> | undefined) =>
  Array.isArray(entry?.quals) ? entry.quals.length : 0

/** Translations with more own uploads first; equal counts keep their order in a stable sort. */
export function compareTranslations(a: Pick<TranslationEntry, 'quals'>, b: Pick<TranslationEntry, 'quals'>): number {
  return qualsCount(b) - qualsCount(a)
}

/** A quality as a number whichever request it came from ("720" and 720 are one quality). */
function toQuality(value: unknown): number {
  const n = typeof value === 'number' ? value : Number(value)
  return Number.isFinite(n) ? n : 0
}

const text = (value: unknown) => (typeof value === 'string' ? value : '')

function ownSource(record: Record<string, unknown>): VideoSource {
  return {
    ...record,
    quality: toQuality(record.quality),
    src: text(record.src),
    srcName: OWN_SOURCE_NAME,
    tags: ['Загрузил: ' + text(record.uploader), 'Озвучка: ' + text(record.translation)],
  }
}

function relayedSource(record: Record<string, unknown>): VideoSource {
  const srcName = text(record.srcName)
  return { quality: toQuality(record.quality), src: text(record.src), srcName, tags: ['Источник: ' + srcName] }
}

function failureMessage(error: unknown): string {
  return error instanceof Error ? error.message : String(error)
}

async function requestList(path: string, params: Record<string, string | number>): Promise<Record<string, unknown>[]> {
  const answer = await apiClient.get(path, { params })
  if (!Array.isArray(answer.data)) throw new Error('the answer is not a list')
  return answer.data.filter(isRecord)
}

type Request = (animeId: number, episode: number, title: string, extra: string) => Promise<VideoSource[]>

const ownUploads: Request = async (animeId, episode, title, alt) => {
  try {
    const list = await requestList(apiPath`kodik/additional/${animeId}/${episode}`, { translation: title, alt })
    return list.map(ownSource)
  } catch (error) {
    const sameOnMainSite =
      SETTINGS.apiHosts[1] + apiPath`kodik/additional/${animeId}/${episode}` + '?translation=' + encodeURIComponent(title)
    reportError(REPORT_CLASSIFICATION, [OWN_SOURCE_NAME, failureMessage(error), sameOnMainSite])
    return []
  }
}

function relayed(source: string, label: string): Request {
  return async (animeId, episode, title, ip) => {
    try {
      const list = await requestList(apiPath`videos/sources/${animeId}/${episode}`, {
        translation: title,
        source,
        ip: ip || DEFAULT_CLIENT_IP,
        rnd: Math.floor(Math.random() * 1000),
      })
      return list.map(relayedSource)
    } catch (error) {
      reportError(REPORT_CLASSIFICATION, [label, failureMessage(error)])
      return []
    }
  }
}

const groupStreams = relayed(GROUP_SOURCE, GROUP_REPORT_LABEL)
const kodikStreams = relayed(KODIK_SOURCE, KODIK_SOURCE)

const isGroupTranslation = (title: string) => title.toLowerCase() === GROUP_SOURCE.toLowerCase()
const hasQuality = (list: readonly VideoSource[], qualities: readonly number[]) =>
  list.some((source) => qualities.includes(source.quality))

function storedItem(key: string): string {
  try {
    return localStorage.getItem(key) ?? ''
  } catch {
    return ''
  }
}

/** Every source for the own player: all requests at once, one per quality, highest first. */
export async function getVideoSources(animeId: number, episode: number, title: string, ip: string): Promise<VideoSource[]> {
  const alt = storedItem('player_alt_conn')
  const [own, group, kodik] = await Promise.all([
    ownUploads(animeId, episode, title, alt),
    isGroupTranslation(title) ? groupStreams(animeId, episode, title, ip) : Promise.resolve([]),
    kodikStreams(animeId, episode, title, ip),
  ])
  // Array.prototype.sort is stable: among equal qualities own, group, Kodik stay in that order.
  const sorted = [...own, ...group, ...kodik].sort(compareQualityDesc)
  const seen = new Set<number>()
  return sorted.filter((source) => {
    if (seen.has(source.quality)) return false
    seen.add(source.quality)
    return true
  })
}

/** Sources for the download dialog: one request after another, each only when still needed, lowest first. */
export async function getDownloadSources(animeId: number, episode: number, title: string, ip: string): Promise<VideoSource[]> {
  let alt = storedItem('player_alt_conn')
  if (alt === '' || alt === 'auto') alt = storedItem('working_host').includes('res.') ? 'true' : 'false'
  const own = await ownUploads(animeId, episode, title, alt)
  const group = isGroupTranslation(title) && !hasQuality(own, [720, 1080]) ? await groupStreams(animeId, episode, title, ip) : []
  const kodik = hasQuality([...own, ...group], [720, 1080, 576]) ? [] : await kodikStreams(animeId, episode, title, ip)
  return [...own, ...group, ...kodik].sort((a, b) => qualityOf(a) - qualityOf(b))
}

function masterBase(): URL {
  const stored = storedItem('working_host')
  if (stored) {
    try {
      const url = new URL(stored)
      if (url.protocol === 'https:' || url.protocol === 'http:') return url
    } catch {
      // not an address: the main site's host below
    }
  }
  return new URL(SETTINGS.apiHosts[1])
}

const addressOf = (source: VideoSource) => text(source.src)

/** The Auto stream over every listed source, at the root of the API host in use; empty without a usable address. */
export function buildMasterUrl(sources: readonly VideoSource[]): string {
  if (!sources.some((source) => addressOf(source).length > MIN_SOURCE_LENGTH)) return ''
  const url = masterBase()
  url.pathname = '/kodik/master-gen'
  url.hash = ''
  const query = new URLSearchParams()
  for (const source of [...sources].sort(compareQualityDesc)) {
    if (addressOf(source).length >= MIN_SOURCE_LENGTH) query.append('q', `${source.quality}p,${addressOf(source)}`)
  }
  url.search = query.toString()
  return url.toString()
}

export interface CachedSources {
  anime_id: number
  episode: number
  translation: string
  data: VideoSource[]
}

export async function getCachedSources(animeId: number, episode: number, title: string): Promise<VideoSource[]> {
  const entry = await queryJsonFile(SOURCES_CACHE_FILE, { kind: 'find', keys: ['anime_id', 'episode', 'translation'], values: [animeId, episode, title] })
  return listOf(isRecord(entry) ? entry.data : undefined, isVideoSource)
}

export async function cacheSources(animeId: number, episode: number, title: string, data: VideoSource[]): Promise<void> {
  const entry: CachedSources = { anime_id: animeId, episode, translation: title, data }
  await changeJsonFile(SOURCES_CACHE_FILE, { kind: 'putLast', keys: ['anime_id', 'episode', 'translation'], record: { ...entry } })
}
