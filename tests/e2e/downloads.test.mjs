// Episode downloads through the real program against the stand-in's stream
// host: the manager's files and records, the title bar's chip, a restart in
// the middle of a task, a segment that fails and is asked for again 61 s
// later, and a playlist without segments.
import { after, before, describe, test } from 'node:test'
import assert from 'node:assert/strict'
import { createHash } from 'node:crypto'
import { existsSync, mkdirSync, readdirSync, readFileSync, statSync, writeFileSync } from 'node:fs'
import { join } from 'node:path'
import { DrivenApp, Profile, startBuiltStandin, useDisplay, waitFor } from './harness.mjs'
import { downloadPlaylistUrl, downloadSegmentUrl } from '../standin/routes/downloads.mjs'

const x = useDisplay({ before, after })
const KIB = 64
const RETRY_MS = 61_000

let standin
let media
before(async () => {
  standin = await startBuiltStandin()
  media = standin.hosts.media.origin
})
after(async () => {
  await standin?.stop()
})

const sha256 = (text) => createHash('sha256').update(text, 'utf8').digest('hex')
const pathOf = (url) => new URL(url).pathname
const serverOf = (url) => pathOf(url).slice(1)

function task(name, count, episode) {
  return {
    title: `${name} ${episode} эп. в Тест (720p)`,
    src: downloadPlaylistUrl(media, name, count, KIB),
    anime_id: 1,
    episode,
    translation: 'Тест',
    quality: 720,
    fragsDone: 0,
    fragsAll: 999,
  }
}
const segments = (t, count) => Array.from({ length: count }, (_, i) => downloadSegmentUrl(media, t.src.split('/')[4], count, KIB, i))

// One profile across the program's starts, its data folder seeded by the test.
function profileWithTasks(tasks) {
  const profile = new Profile()
  const dataDir = join(profile.dataHome, 'net.velmora.papp')
  mkdirSync(join(dataDir, 'cache'), { recursive: true })
  writeFileSync(join(dataDir, 'cache', 'download_tasks.json'), JSON.stringify(tasks))
  const read = (name) => {
    const path = join(dataDir, 'cache', name)
    return existsSync(path) ? JSON.parse(readFileSync(path, 'utf8')) : null
  }
  return { profile, dataDir, read, frags: join(dataDir, 'frags') }
}

// The shell's download command: a GET without the page's origin (the page's own
// request for a playlist's text comes with its origin and a preflight).
const requestsFor = (url) =>
  standin.log.filter((e) => e.host === 'media' && e.path === pathOf(url) && e.method === 'GET' && !e.headers.origin)
const chip = (session) =>
  session.execute("const el = document.querySelector('.titlebar-text'); return el ? el.textContent : null")

describe('the download manager', () => {
  const apps = []
  let seeded
  const six = () => task('six', 6, 1)
  const none = () => task('none', 0, 2)
  const retried = () => task('retried', 2, 3)
  const resumed = () => task('resumed', 4, 4)

  before(async () => {
    await standin.reset()
    seeded = profileWithTasks([six(), none(), retried(), resumed()])
  })
  after(async () => {
    for (const app of apps) await app.close()
    seeded.profile.remove()
  })
  const open = async () => {
    const app = await DrivenApp.open(x.display, { profile: seeded.profile })
    apps.push(app)
    return app
  }

  test('tasks saved from an earlier run start without a sign-in; a restart runs an unfinished one again', async () => {
    const failing = standin.override('GET', serverOf(segments(retried(), 2)[1]), { status: 503, hosts: ['media'] })
    const holding = standin.override('GET', serverOf(segments(resumed(), 4)[2]), { hold: true, hosts: ['media'] })
    let app = await open()

    // six segments, each stored under the digest of its address, one record each plus the playlist's
    await waitFor(() => (seeded.read('downloaded_episodes.json') ?? []).some((e) => e.title === six().title), {
      what: 'the six-segment episode', timeoutMs: 60_000,
    })
    const sixUrls = [six().src, ...segments(six(), 6)]
    const names = sixUrls.map((url, i) => sha256(url) + (i === 0 ? '.m3u8' : '.ts'))
    for (const [i, name] of names.entries()) {
      assert.ok(existsSync(join(seeded.frags, name)), `stored ${sixUrls[i]}`)
      if (i > 0) assert.equal(statSync(join(seeded.frags, name)).size, KIB * 1024)
    }
    const records = seeded.read('frags.json').filter((r) => r.epTitle === six().title)
    assert.deepEqual(records, sixUrls.map((url, i) => ({ server: serverOf(url), local: join(seeded.frags, names[i]), epTitle: six().title })))
    assert.deepEqual(
      seeded.read('downloaded_episodes.json').find((e) => e.title === six().title),
      { anime_id: 1, episode: 1, translation: 'Тест', quality: 720, title: six().title },
    )

    // a playlist without segment lines: its task ends and nothing is downloaded
    assert.equal(seeded.read('downloaded_episodes.json').some((e) => e.title === none().title), false)
    assert.equal(seeded.read('download_tasks.json').some((t) => t.title === none().title && t.done !== true), false)

    // the chip counts what is still running: the failing one and the held one
    assert.equal(await chip(app.session), 'Скачивание 2 серий...')

    // the failing segment is asked for again 61 s after its failure, and then stored
    await waitFor(() => failing.hits >= 1, { what: 'the failing segment' })
    failing.remove()
    await waitFor(() => (seeded.read('downloaded_episodes.json') ?? []).some((e) => e.title === retried().title), {
      what: 'the retried episode', timeoutMs: RETRY_MS + 30_000, intervalMs: 500,
    })
    const asked = requestsFor(segments(retried(), 2)[1]).map((e) => e.time)
    assert.equal(asked.length, 2)
    assert.ok(asked[1] - asked[0] >= RETRY_MS - 500, `asked again after ${asked[1] - asked[0]} ms`)
    assert.equal(await chip(app.session), 'Скачивание 1 серии...')

    // the held task is cut off by the end of the program and runs again, from its first segment
    assert.equal(holding.waiting, 1)
    await app.close()
    assert.ok(seeded.read('download_tasks.json').some((t) => t.title === resumed().title && t.done !== true))
    holding.remove()
    const firstSegment = segments(resumed(), 4)[0]
    assert.equal(requestsFor(firstSegment).length, 1)
    app = await open()
    await waitFor(() => (seeded.read('downloaded_episodes.json') ?? []).some((e) => e.title === resumed().title), {
      what: 'the resumed episode', timeoutMs: 60_000,
    })
    assert.equal(requestsFor(firstSegment).length, 2)
    // records are replaced, not doubled; the finished and the empty tasks were not run again
    const resumedRecords = seeded.read('frags.json').filter((r) => r.epTitle === resumed().title)
    assert.equal(resumedRecords.length, 5)
    assert.equal(requestsFor(six().src).length, 1)
    assert.equal(requestsFor(none().src).length, 1)
    assert.equal(seeded.read('downloaded_episodes.json').filter((e) => e.title === resumed().title).length, 1)
    assert.equal(readdirSync(seeded.frags).length, 7 + 1 + 3 + 5)
    await waitFor(async () => (await chip(app.session)) === null, { what: 'the chip to go' })
  })
})
