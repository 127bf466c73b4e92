// Cache folders of a viewer with a history: the cache files as a profile of
// 10, 100 or 1,000 titles seen holds them, and a folder with four files near
// the 16 MiB bound. Records have the platform's fields and sizes (a title
// record about 3.4 KiB, a title's episodes about 15 KB), with ids far from
// the stand-in's, so the titles the benchmarks open are not among them.
import { mkdirSync, statSync, writeFileSync } from 'node:fs'
import { join } from 'node:path'

const FIRST_ID = 100_000
const MIB = 1024 * 1024

function anime(id) {
  return {
    id,
    titles: { russian: `Тайтл из истории номер ${id}`, original: `History title ${id}`, romaji: `Rekishi ${id}` },
    poster: `https://media.test/posters/${id}.jpg`,
    description: 'Описание тайтла для профиля с историей. '.repeat(40),
    genres: [{ id: 1, name: 'Приключения' }, { id: 2, name: 'Комедия' }],
    season: 'spring_2019',
    score: 8.1,
    uhd: false,
    qhd: false,
    episodes: 12,
  }
}

function episodes(animeId, count = 20) {
  return Array.from({ length: count }, (_, i) => ({
    ID: animeId * 100 + i,
    anime_id: animeId,
    number: i + 1,
    season: 1,
    picture: `https://media.test/stills/${animeId}/${i + 1}.jpg`,
    translations: [
      { title: 'Озвучка студии', note: 'voice', quals: [{ quality: 1080 }, { quality: 720 }, { quality: 480 }] },
      { title: 'Субтитры', note: 'subtitles', quals: [{ quality: 720 }] },
    ],
  }))
}

function user(i) {
  return { id: `00000000-0000-4000-8000-${String(i).padStart(12, '0')}`, username: `viewer${i}`, avatar: `https://media.test/avatars/${i}.png`, bio: 'о себе '.repeat(20) }
}

function sources(animeId, episode) {
  return { anime_id: animeId, episode, translation: 'Озвучка студии', data: [1080, 720, 480].map((quality) => ({ quality, src: `https://media.test/hls/${animeId}/${episode}/${quality}/index.m3u8?token=${'t'.repeat(40)}` })) }
}

const text = (value) => JSON.stringify(value, null, 2)

/** Records of a list builder until the text reaches `bytes`. */
function upTo(bytes, make) {
  const list = []
  let size = 2
  for (let i = 0; size < bytes; i++) {
    const record = make(i)
    size += Buffer.byteLength(text(record)) + 4
    list.push(record)
  }
  return list
}

export const PROFILES = ['10 titles', '100 titles', '1,000 titles', 'near-bound folder']

/** Writes the profile's cache files into the data folder's "cache"; answers their total size in bytes. */
export function writeProfile(cacheDir, name) {
  mkdirSync(cacheDir, { recursive: true })
  const files = {}
  const titles = { '10 titles': 10, '100 titles': 100, '1,000 titles': 1000 }[name]
  if (titles !== undefined) {
    const ids = Array.from({ length: titles }, (_, i) => FIRST_ID + i)
    files['animes.json'] = ids.map(anime)
    files['episodes.json'] = ids.map((id) => ({ anime_id: id, episodes: episodes(id) }))
    files['users.json'] = Array.from({ length: Math.ceil(titles / 5) }, (_, i) => user(i))
    files['video_sources.json'] = ids.flatMap((id) => [1, 2].map((episode) => sources(id, episode)))
  } else if (name === 'near-bound folder') {
    // Four files of about 12.7 MiB: 51 MiB, each under the 16 MiB a file may hold.
    const each = 12.7 * MIB
    files['animes.json'] = upTo(each, (i) => anime(FIRST_ID + i))
    files['episodes.json'] = upTo(each, (i) => ({ anime_id: FIRST_ID + i, episodes: episodes(FIRST_ID + i) }))
    files['users.json'] = upTo(each, user)
    files['video_sources.json'] = upTo(each, (i) => sources(FIRST_ID + Math.floor(i / 12), (i % 12) + 1))
  } else {
    throw new Error(`no profile ${name}`)
  }
  let total = 0
  for (const [file, value] of Object.entries(files)) {
    const path = join(cacheDir, file)
    writeFileSync(path, text(value))
    total += statSync(path).size
  }
  return total
}

/** `frags.json` of `count` records of one finished download, as the download manager writes them. */
export function writeFragRecords(cacheDir, count) {
  mkdirSync(cacheDir, { recursive: true })
  const records = Array.from({ length: count }, (_, i) => ({
    server: `h/${Math.floor(i / 500)}/${i}.ts`,
    local: `/h/.local/share/net.velmora.papp/frags/${i.toString(16).padStart(64, '0')}.ts`,
    epTitle: `Тайтл ${Math.floor(i / 500)} эп. (720p)`,
  }))
  const path = join(cacheDir, 'frags.json')
  writeFileSync(path, text(records))
  return statSync(path).size
}
