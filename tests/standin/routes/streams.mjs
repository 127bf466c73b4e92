// Video for the stand-in: episode lists, the three source requests with the
// platform's odd answers, skip moments, watch saves, the Auto master at the
// root of every API host, and HLS streams on the media host. The streams are
// made once by ffmpeg (H.264 + AAC, 130 s, two qualities) and kept in the
// build folder for later runs.
import { spawn } from 'node:child_process'
import { createHash } from 'node:crypto'
import { existsSync, mkdirSync, mkdtempSync, readFileSync, renameSync, rmSync, writeFileSync } from 'node:fs'
import { readFile } from 'node:fs/promises'
import { dirname, join, resolve } from 'node:path'
import { fileURLToPath } from 'node:url'
import { catalogue } from './catalogue.mjs'

const here = dirname(fileURLToPath(import.meta.url))
const testSettings = JSON.parse(readFileSync(resolve(here, '../../settings.test.json'), 'utf8'))

/** The relayed dubbing group, as the test build knows it. */
export const GROUP_SOURCE = testSettings.groupSource
export const GROUP_TITLE = 'Dubline.Club'
export const GROUP_NAME = 'Dubline'
export const EPISODE_SECONDS = 130
export const SEGMENT_SECONDS = 10
export const MASTER_PATH = '/kodik/master-gen'

// Two encodings; every quality code is served by one of them. The player
// benchmark plays larger pictures: VELMORA_STREAM_SIZE=1280x720 (or
// 1920x1080) makes the upper encoding that size, in a folder of its own.
const LARGE = /^(\d{3,4})x(\d{3,4})$/.exec(process.env.VELMORA_STREAM_SIZE ?? '')
export const VARIANTS = {
  hi: LARGE
    ? { width: Number(LARGE[1]), height: Number(LARGE[2]), videoKbps: Math.round((Number(LARGE[1]) * Number(LARGE[2])) / 350) }
    : { width: 320, height: 180, videoKbps: 400 },
  lo: { width: 192, height: 108, videoKbps: 150 },
}
export const variantOf = (quality) => (Number(quality) >= 720 ? 'hi' : 'lo')

export const TRANSLATIONS = {
  own: { title: 'AniLibria', note: 'voice' },
  group: { title: GROUP_TITLE, note: 'voice' },
  subtitles: { title: 'Субтитры', note: 'subtitles' },
}

// Own uploads per title (quality codes); titles not named have 720 and 480.
const OWN_QUALITIES = { 1: [1080, 720, 480], 4: [2160, 720, 480] }
const ownQualities = (animeId) => OWN_QUALITIES[animeId] ?? [720, 480]

const key = (animeId, episode) => `${animeId}/${episode}`

// Episodes whose answers are odd on purpose. Each names its translations and
// what every source request answers for each of them.
const ODD = {
  // Nothing anywhere, and no translation with own uploads: only Kodik can be offered.
  [key(11, 1)]: {
    translations: [{ ...TRANSLATIONS.own, quals: [] }],
    own: { [TRANSLATIONS.own.title]: { json: { error: 'нет материала' } } },
    kodik: { [TRANSLATIONS.own.title]: { json: [] } },
  },
  // Subtitles offer only addresses of 10 characters or fewer; the voice-over
  // plays, and its Kodik 480 is for signed-in users only.
  [key(12, 1)]: {
    translations: [{ ...TRANSLATIONS.own, quals: [{ quality: 720 }] }, { ...TRANSLATIONS.subtitles, quals: [] }],
    own: { [TRANSLATIONS.own.title]: { qualities: [720] } },
    kodik: {
      [TRANSLATIONS.own.title]: { json: [{ quality: '480', src: 'only_auth', srcName: 'Kodik' }] },
      [TRANSLATIONS.subtitles.title]: {
        json: [
          { quality: '480', src: 'https://a1', srcName: 'Kodik' },
          { quality: 360, src: 'http://b', srcName: 'Kodik' },
        ],
      },
    },
  },
}

function translationsOf(animeId, episode) {
  const odd = ODD[key(animeId, episode)]
  if (odd) return odd.translations
  const own = { ...TRANSLATIONS.own, quals: ownQualities(animeId).map((quality) => ({ quality })) }
  const group = { ...TRANSLATIONS.group, quals: [] }
  // Every third episode has subtitles too, so rows differ in their count.
  return episode % 3 === 0 ? [own, group, { ...TRANSLATIONS.subtitles, quals: [] }] : [own, group]
}

/**
 * Every episode of a sample title (one has 1,100), the one list behind the
 * title page's episodes/anime/<id>, the players' .../external and the
 * download dialog's uploads list; [] for an unknown id.
 */
export function sampleEpisodes(animeId, mediaOrigin) {
  const title = catalogue(mediaOrigin).find((a) => a.id === Number(animeId))
  if (!title) return []
  return Array.from({ length: title.episodes }, (_, i) => ({
    ID: title.id * 10_000 + i + 1,
    anime_id: title.id,
    number: i + 1,
    season: 1,
    picture: `${mediaOrigin}/posters/${title.id}-wide.png`,
    translations: translationsOf(title.id, i + 1),
  }))
}

/** One episode of that list, or undefined. */
export function sampleEpisode(animeId, episode, mediaOrigin) {
  const number = Number(episode)
  const title = catalogue(mediaOrigin).find((a) => a.id === Number(animeId))
  if (!title || !Number.isInteger(number) || number < 1 || number > title.episodes) return undefined
  return sampleEpisodes(animeId, mediaOrigin)[number - 1]
}

const slug = (title) => encodeURIComponent(title.toLowerCase())

/** The media playlist of one stream: /streams/<provider>/<anime>/<episode>/<translation>/<quality>.m3u8 */
export function streamUrl(mediaOrigin, provider, animeId, episode, title, quality) {
  return `${mediaOrigin}/streams/${provider}/${animeId}/${episode}/${slug(title)}/${quality}.m3u8`
}

function ownAnswer(animeId, episode, title, mediaOrigin) {
  const found = sampleEpisode(animeId, episode, mediaOrigin)
  const translation = found?.translations.find((t) => t.title === title)
  if (!translation) return { json: [] }
  const odd = ODD[key(animeId, episode)]?.own?.[title]
  if (odd?.json !== undefined) return { json: odd.json }
  const qualities = odd?.qualities ?? translation.quals.map((q) => q.quality)
  return {
    json: qualities.map((quality) => ({
      quality,
      src: streamUrl(mediaOrigin, 'own', animeId, episode, title, quality),
      uploader: 'tester',
      translation: title,
      anime_id: Number(animeId),
      episode: Number(episode),
    })),
  }
}

function relayedAnswer(provider, animeId, episode, title, mediaOrigin) {
  const found = sampleEpisode(animeId, episode, mediaOrigin)
  if (!found?.translations.some((t) => t.title === title)) return { json: [] }
  const odd = ODD[key(animeId, episode)]?.[provider]?.[title]
  if (odd?.json !== undefined) return { json: odd.json }
  // Qualities travel as text here, as the platform sends them.
  const offer = (quality, srcName) => ({
    quality: String(quality),
    src: streamUrl(mediaOrigin, provider, animeId, episode, title, quality),
    srcName,
  })
  if (provider === 'group') return { json: title === GROUP_TITLE ? [offer(1080, GROUP_NAME), offer(720, GROUP_NAME)] : [] }
  if (title === TRANSLATIONS.own.title) return { json: [offer(720, 'Kodik'), offer(360, 'Kodik')] }
  if (title === GROUP_TITLE) return { json: [offer(480, 'Kodik')] }
  return { json: [offer(720, 'Kodik'), offer(360, 'Kodik')] }
}

/** Skip moments of an episode: a moderated opening and an unmoderated ending per translation. */
export function sampleSkips(animeId, episode) {
  return [TRANSLATIONS.own.title, TRANSLATIONS.subtitles.title].flatMap((translation, i) => [
    { id: `${animeId}-${episode}-${i}-op`, from: 30, to: 50, momentType: 'opening', translation, moderated: true },
    { id: `${animeId}-${episode}-${i}-ed`, from: 100, to: 110, momentType: 'ending', translation, moderated: false },
  ])
}

// --- making the streams ---

const FFMPEG_VERSION_TAG = 'v1'

function ffmpegArgs(variant, folder) {
  const v = VARIANTS[variant]
  return [
    '-hide_banner', '-loglevel', 'error', '-y',
    '-f', 'lavfi', '-i', `testsrc2=size=${v.width}x${v.height}:rate=25:duration=${EPISODE_SECONDS}`,
    '-f', 'lavfi', '-i', `sine=frequency=440:sample_rate=48000:duration=${EPISODE_SECONDS}`,
    '-c:v', 'libx264', '-preset', 'ultrafast', '-profile:v', 'baseline', '-pix_fmt', 'yuv420p',
    '-b:v', `${v.videoKbps}k`, '-force_key_frames', 'expr:gte(t,n_forced*2)', '-sc_threshold', '0',
    // The encoder's priming delay would start the audio 1024 samples before
    // the picture; WebKitGTK's media pipeline then stalls at the start in
    // about half the runs, so the audio is moved to begin with the picture.
    '-c:a', 'aac', '-b:a', '64k', '-ac', '2', '-af', 'asetpts=PTS+1024/TB/48000',
    '-f', 'hls', '-hls_time', String(SEGMENT_SECONDS), '-hls_list_size', '0', '-hls_playlist_type', 'vod',
    '-hls_segment_filename', join(folder, 'seg%d.ts'), join(folder, 'index.m3u8'),
  ]
}

/** Runs a tool to its end; a failure carries the start of what it wrote to its error output. */
export function run(command, args) {
  return new Promise((done, fail) => {
    const child = spawn(command, args, { stdio: ['ignore', 'ignore', 'pipe'] })
    let errors = ''
    child.stderr.on('data', (chunk) => (errors += chunk))
    child.once('error', fail)
    child.once('exit', (code) => (code === 0 ? done() : fail(new Error(`${command} failed (${code}): ${errors.slice(0, 500)}`))))
  })
}

/**
 * Where the made streams live: the checkout's build folder (a test run may get
 * a /tmp of its own); the name changes whenever the way they are made does.
 */
export function streamsFolder() {
  if (process.env.VELMORA_STREAMS_DIR) return process.env.VELMORA_STREAMS_DIR
  const recipe = createHash('sha256')
    .update(JSON.stringify([FFMPEG_VERSION_TAG, Object.keys(VARIANTS).map((name) => ffmpegArgs(name, ''))]))
    .digest('hex')
    .slice(0, 12)
  const build = resolve(here, '../../../build')
  mkdirSync(build, { recursive: true })
  return join(build, `streams-${recipe}`)
}

let prepared
/** Makes the streams unless a finished set is there; safe to call from several processes at once. */
export function prepareStreams() {
  prepared ??= (async () => {
    const folder = streamsFolder()
    if (existsSync(join(folder, 'done'))) return folder
    // Made beside the target and moved into place whole, so a reader never sees half a set.
    const work = mkdtempSync(`${folder}.part-`)
    try {
      await Promise.all(
        Object.keys(VARIANTS).map(async (name) => {
          mkdirSync(join(work, name))
          await run('ffmpeg', ffmpegArgs(name, join(work, name)))
        }),
      )
      writeFileSync(join(work, 'done'), new Date().toISOString())
      try {
        renameSync(work, folder)
      } catch (error) {
        // Another run finished first; its set is as good as ours.
        if (!existsSync(join(folder, 'done'))) throw error
        rmSync(work, { recursive: true, force: true })
      }
    } catch (error) {
      rmSync(work, { recursive: true, force: true })
      prepared = undefined
      throw error
    }
    return folder
  })()
  return prepared
}

const MPEGURL = 'application/vnd.apple.mpegurl'

async function mediaPlaylist(mediaOrigin, basePath, variant) {
  const folder = await prepareStreams()
  const text = await readFile(join(folder, variant, 'index.m3u8'), 'utf8')
  // Segment lines are absolute, as the platform's are (downloads read the lines that begin with "https").
  return text
    .split('\n')
    .map((line) => (/^seg\d+\.ts$/.test(line.trim()) ? `${mediaOrigin}${basePath}/${line.trim()}` : line))
    .join('\n')
}

/** Parses the master's `q` values: "<quality>p,<address>". */
export function parseMasterQuery(rawQuery) {
  return new URLSearchParams(rawQuery).getAll('q')
}

function masterPlaylist(values) {
  const lines = ['#EXTM3U', '#EXT-X-VERSION:3', '#EXT-X-INDEPENDENT-SEGMENTS']
  for (const value of values) {
    const comma = value.indexOf(',')
    if (comma < 0) continue
    const quality = Number.parseInt(value.slice(0, comma), 10)
    const address = value.slice(comma + 1)
    let url
    try {
      url = new URL(address)
    } catch {
      continue
    }
    if (!Number.isFinite(quality) || (url.protocol !== 'https:' && url.protocol !== 'http:')) continue
    const v = VARIANTS[variantOf(quality)]
    lines.push(
      `#EXT-X-STREAM-INF:BANDWIDTH=${(v.videoKbps + 64) * 1000 + quality},RESOLUTION=${v.width}x${v.height},NAME="${quality}p"`,
      address,
    )
  }
  return lines.join('\n') + '\n'
}

// --- the routes and the stream host ---

const PROVIDERS = new Set(['own', 'group', 'kodik'])
const NUMBER = /^\d{1,6}$/
const PLAYLIST_FILE = /^(\d{1,5})\.m3u8$/
const SEGMENT_FILE = /^seg(\d{1,4})\.ts$/
const noStore = (type) => ({ 'content-type': type, 'cache-control': 'no-store' })

/** The master log and the made streams of one stand-in. A test fails an address with `standin.override`. */
export function createStreams() {
  const masterLog = []
  return {
    /** `q` values of every master request, oldest first: {host, q: [...]} */
    masterLog,
    prepare: prepareStreams,
    reset() {
      masterLog.length = 0
    },
  }
}

const knownStream = (p) => PROVIDERS.has(p.provider) && NUMBER.test(p.anime) && NUMBER.test(p.episode)

export function streamRoutes(standin) {
  const media = () => standin.hosts.media.origin
  return [
    ['GET', 'episodes/anime/:id/external', ({ params }) => ({ json: sampleEpisodes(params.id, media()) })],
    ['GET', 'kodik/additional/:anime/:episode', ({ params, query }) =>
      ownAnswer(Number(params.anime), Number(params.episode), query.get('translation') ?? '', media())],
    ['GET', 'videos/sources/:anime/:episode', ({ params, query }) => {
      const source = query.get('source') ?? ''
      const provider = source === 'kodik' ? 'kodik' : source === GROUP_SOURCE ? 'group' : undefined
      if (!provider) return { status: 400, json: { error: 'unknown source' } }
      return relayedAnswer(provider, Number(params.anime), Number(params.episode), query.get('translation') ?? '', media())
    }],
    ['GET', 'skips/find/:anime/:episode', ({ params }) => ({ json: sampleSkips(params.anime, params.episode) })],
    ['POST', 'episodes/saves/save', ({ body, state }) => {
      ;(state.saves ??= []).push(body)
      return { json: {} }
    }],
    // At the root of the API host in use, whatever its prefix.
    ['GET', 'kodik/master-gen', ({ rawQuery, host }) => {
      const q = parseMasterQuery(rawQuery)
      standin.streams.masterLog.push({ host, q })
      return { text: masterPlaylist(q), headers: noStore(MPEGURL) }
    }, { root: true }],
    ['GET', 'streams/:provider/:anime/:episode/:translation/:file', async ({ params, path }) => {
      const file = PLAYLIST_FILE.exec(params.file)
      if (!knownStream(params) || !file) return { status: 404, text: 'no such stream' }
      const text = await mediaPlaylist(media(), path.slice(0, -'.m3u8'.length), variantOf(file[1]))
      return { text, headers: noStore(MPEGURL) }
    }, { hosts: ['media'] }],
    ['GET', 'streams/:provider/:anime/:episode/:translation/:quality/:file', async ({ params }) => {
      const segment = SEGMENT_FILE.exec(params.file)
      if (!knownStream(params) || !NUMBER.test(params.quality) || !segment) return { status: 404, text: 'no such segment' }
      const folder = await prepareStreams()
      const file = join(folder, variantOf(params.quality), `seg${Number(segment[1])}.ts`)
      if (!existsSync(file)) return { status: 404, text: 'no such segment' }
      return { bytes: await readFile(file), headers: noStore('video/mp2t') }
    }, { hosts: ['media'] }],
  ]
}
