// Episode downloads through the real program against the stand-in's stream
// host: the manager's files and records, the title bar's chip, a restart in
// the middle of a task, a segment that fails and is asked for again 61 s
// later, and a playlist without segments; then, signed in, the title page's
// dialog and button, the tab of page "my" and the stops.
import { after, before, describe, test } from 'node:test'
import assert from 'node:assert/strict'
import { createHash } from 'node:crypto'
import { execFileSync } from 'node:child_process'
import { existsSync, mkdirSync, readdirSync, readFileSync, statSync, writeFileSync } from 'node:fs'
import { tmpdir } from 'node:os'
import { join } from 'node:path'
import { DrivenApp, Profile, saveWindowShot, sleep, startBuiltStandin, useDisplay, waitFor } from './harness.mjs'
import { byText, clickText, openPage, passwordSignIn, press, pressLayer, storeDispatch, storeState, transitionsDone, waitHome } from './client.mjs'
import { ELEMENT_KEY, elementOrigin, pointer } from './webdriver.mjs'
import { downloadPlaylistUrl, downloadSegmentUrl } from '../standin/routes/downloads.mjs'

const x = useDisplay({ before, after })
const SHOTS = process.env.VELMORA_SHOTS ?? join(tmpdir(), 'velmora-e2e-shots')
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

  // The rows below go on in the program the restart left open, signed in now:
  // downloads started from the title page's dialog, watched on the episode
  // button, the chip and the tab, and stopped from the tab and from the player.
  describe('signed in', () => {
    const session = () => apps.at(-1).session
    const videos = async () => (await storeState(session())).videos.videos
    const titles = (list) => list.map((t) => t.title)
    const count = (css) => session().execute('return document.querySelectorAll(arguments[0]).length', [css])
    const ANIME = 'Стальной алхимик'
    const titleOf = (episode, quality) => `${ANIME} ${episode} эп. в AniLibria (${quality}p)`
    // The episode of the stand-in's own streams: its playlist and segment addresses.
    const ownStream = (episode, quality) => `${media}/streams/own/1/${episode}/anilibria/${quality}`
    let ownSegments
    // The platform's own uploads for one episode, pointed at a download episode of the stream host.
    const offer = (episode, quality, key, count) =>
      standin.override('GET', `kodik/additional/1/${episode}`, {
        json: [{ quality, src: downloadPlaylistUrl(media, key, count, KIB), uploader: 'tester', translation: 'AniLibria', anime_id: 1, episode }],
      })
    const rowButton = (episode) =>
      waitFor(async () => {
        const found = await session().execute(`const row = [...document.querySelectorAll('.immersive-list-anime-page-episodes-episode')]
          .find((r) => r.querySelector('.immersive-list-anime-page-episodes-episode-title')?.textContent === arguments[0] + ' эпизод')
          return row ? row.querySelector('div.ilap-episode-button') : null`, [episode])
        return found ? found[ELEMENT_KEY] : null
      }, { what: `the download button of episode ${episode}` })
    const buttonText = async (episode) => session().execute('return arguments[0].textContent', [{ [ELEMENT_KEY]: await rowButton(episode) }])
    const openTitle = () => openPage(session(), 'anime', { props: { id: 1 } })
    const openTab = () => openPage(session(), 'my', { props: { tab: 'downloads' } })
    async function downloadFromRow(episode, quality) {
      await press(session(), await rowButton(episode))
      await clickText(session(), '.diag-button', 'AniLibria')
      await clickText(session(), '.diag-button', `${quality}p`)
      await clickText(session(), '.diag-button', 'Скачать')
      await waitFor(async () => (await count('.diag')) === 0, { what: 'the dialog to close' })
    }
    // Each section of the tab: its elements' texts.
    const sections = () => session().execute(`return [...document.querySelectorAll('.downloads_block')]
      .map((b) => [...b.querySelectorAll('.downloads_block_el')].map((el) => [...el.querySelectorAll('.downloads_el_title')].map((p) => p.textContent).join(' ')))`)
    const sectionButton = async (index, title) => {
      const found = await session().execute(`const block = document.querySelectorAll('.downloads_block')[arguments[0]]
        const el = block && [...block.querySelectorAll('.downloads_block_el')].find((e) => e.querySelector('.downloads_el_title')?.textContent === arguments[1])
        return el ? el.querySelector('.dw-episode-button') : null`, [index, title])
      assert.ok(found, `a button for "${title}" in section ${index}`)
      return found[ELEMENT_KEY]
    }
    const downloaded = () => (seeded.read('downloaded_episodes.json') ?? []).map((e) => e.title)
    const gone = (title) => waitFor(async () => !titles(await videos().then((v) => v.downloadTasks)).includes(title), { what: `"${title}" to leave the list`, timeoutMs: 30_000 })

    before(async () => {
      const folder = await standin.streams.prepare()
      const count = readFileSync(join(folder, 'hi', 'index.m3u8'), 'utf8').split('\n').filter((line) => /^seg\d+\.ts$/.test(line.trim())).length
      ownSegments = (episode, quality) => Array.from({ length: count }, (_, i) => `${ownStream(episode, quality)}/seg${i}.ts`)
      await passwordSignIn(session())
      await waitHome(session())
    })

    let holdA
    test('the dialog over the window starts a download of the platform\'s own stream; the button shows its share, the chip counts it', async () => {
      const segmentsA = ownSegments(1, 720)
      holdA = standin.override('GET', serverOf(segmentsA[2]), { hold: true, hosts: ['media'] })
      await openTitle()
      // The first run downloaded episode 1 of this title (the six-segment one), not episode 2. Each
      // row learns that from its own read of the records, after the row is drawn.
      await waitFor(async () => (await buttonText(1)) === 'download_done', { what: 'episode 1 marked as downloaded' })
      assert.equal(await buttonText(2), 'download')
      await press(session(), await rowButton(1))
      await waitFor(() => byText(session(), '.diag-button', 'AniLibria'), { what: 'the translations of the uploads list' })
      // The layer covers the window, above the page, outside the row that holds it.
      const layer = await session().execute(`const d = document.querySelector('.diag'), r = d.getBoundingClientRect()
        return { body: d.parentElement === document.body, box: [r.left, r.top, r.width, r.height], size: [innerWidth, innerHeight],
          corner: document.elementFromPoint(3, innerHeight - 3)?.className }`)
      assert.deepEqual(layer, { body: true, box: [0, 0, ...layer.size], size: layer.size, corner: 'diag' })
      // Pressed beside the box, where the page finds the layer.
      await pressLayer(session(), '.diag')
      await waitFor(async () => (await count('.diag')) === 0, { what: 'a click beside the box to close it' })
      assert.equal((await storeState(session())).common.common.currentPage, 'anime', 'the row\'s click did not start the episode')

      await downloadFromRow(1, 720)
      const [task] = (await videos()).downloadTasks
      assert.deepEqual({ ...task, fragsDone: 0, fragsAll: 999 }, {
        title: titleOf(1, 720), src: `${ownStream(1, 720)}.m3u8`, anime_id: 1, episode: 1, translation: 'AniLibria', quality: 720, fragsDone: 0, fragsAll: 999,
      })
      await waitFor(() => holdA.waiting === 1, { what: 'the third segment on its way', timeoutMs: 30_000 })
      const share = `${Math.round((2 / segmentsA.length) * 100)}%`
      // A task shows its share, before the downloaded mark.
      await waitFor(async () => (await buttonText(1)) === share, { what: `the button at ${share}` })
      assert.equal(await buttonText(2), 'download')
      assert.equal(await chip(session()), 'Скачивание 1 серии...')
    })

    test('stopping A and then starting B from the dialog still stops A', async () => {
      const segmentsA = ownSegments(1, 720)
      const fromB = offer(2, 480, 'b', 2)
      try {
        // The chip opens the tab; A runs there with its share, and is stopped.
        await press(session(), await waitFor(() => session().find('.titlebar-button:has(.titlebar-text)'), { what: 'the chip' }))
        await waitFor(async () => (await sections())[0]?.[0] === `${titleOf(1, 720)} ${Math.round((2 / segmentsA.length) * 100)}%`, { what: 'A on the tab' })
        await press(session(), await sectionButton(0, titleOf(1, 720)))
        await waitFor(async () => titles((await videos()).tasksToCancel).includes(titleOf(1, 720)), { what: 'the stop request' })
        // The stop shows at once, while A's third segment is still held on its way.
        await gone(titleOf(1, 720))
        await waitFor(async () => !(await sections())[0].some((text) => text.startsWith(titleOf(1, 720))), { what: 'A gone from the tab' })
        assert.equal(holdA.waiting, 1)

        await openTitle()
        await downloadFromRow(2, 480)
        const after = await videos()
        assert.deepEqual(titles(after.downloadTasks), [titleOf(2, 480)])
        assert.deepEqual(titles(after.tasksToCancel), [titleOf(1, 720)], 'starting B forgets no other stop')
        assert.equal(after.downloadTasks[0].src, downloadPlaylistUrl(media, 'b', 2, KIB))
        assert.equal(await chip(session()), 'Скачивание 1 серии...')
      } finally {
        fromB.remove()
      }
      // A's segment lands later unrecorded, and A goes no further.
      holdA.remove()
      await waitFor(() => downloaded().includes(titleOf(2, 480)), { what: 'B downloaded', timeoutMs: 30_000 })
      assert.equal(requestsFor(segmentsA[3]).length, 0)
      assert.equal(downloaded().includes(titleOf(1, 720)), false)
      assert.deepEqual(seeded.read('frags.json').filter((r) => r.epTitle === titleOf(1, 720)).map((r) => r.server),
        [`${ownStream(1, 720)}.m3u8`, ...segmentsA.slice(0, 2)].map(serverOf))
    })

    test('"Скачано" lists the downloaded episodes in file order; deleting one removes its files and records', async () => {
      const b = [downloadPlaylistUrl(media, 'b', 2, KIB), downloadSegmentUrl(media, 'b', 2, KIB, 0), downloadSegmentUrl(media, 'b', 2, KIB, 1)]
      const files = b.map((url, i) => join(seeded.frags, sha256(url) + (i === 0 ? '.m3u8' : '.ts')))
      assert.ok(files.every((file) => existsSync(file)))
      await openTab()
      await waitFor(async () => JSON.stringify((await sections())[1]) === JSON.stringify(downloaded()), { what: '"Скачано" as the file has it' })
      assert.ok((await sections())[1].includes(titleOf(2, 480)))
      assert.ok((await sections())[2].includes(titleOf(1, 720)), 'the stopped A is stored in part')

      await press(session(), await sectionButton(1, titleOf(2, 480)))
      await waitFor(() => files.every((file) => !existsSync(file)), { what: 'the files deleted' })
      await waitFor(async () => !(await sections())[1].includes(titleOf(2, 480)), { what: 'the entry gone from the tab' })
      assert.equal(downloaded().includes(titleOf(2, 480)), false)
      assert.equal(seeded.read('frags.json').some((r) => r.epTitle === titleOf(2, 480)), false)
      // The other episodes keep theirs.
      assert.ok(downloaded().includes(six().title))
      assert.equal(seeded.read('frags.json').filter((r) => r.epTitle === six().title).length, 7)
    })

    test('a stop during the 61 s wait after a failed segment ends the task without asking again', async () => {
      const c = [downloadSegmentUrl(media, 'c', 3, KIB, 0), downloadSegmentUrl(media, 'c', 3, KIB, 1)]
      const fromC = offer(3, 720, 'c', 3)
      const failing = standin.override('GET', serverOf(c[1]), { status: 503, hosts: ['media'] })
      try {
        await openTitle()
        await downloadFromRow(3, 720)
        await waitFor(() => failing.hits === 1, { what: 'the failing segment', timeoutMs: 30_000 })
        await openTab()
        await press(session(), await sectionButton(0, titleOf(3, 720)))
        // Well inside the 61 s the next attempt would wait.
        await gone(titleOf(3, 720))
        assert.equal(failing.hits, 1)
        assert.equal(downloaded().includes(titleOf(3, 720)), false)
        await waitFor(async () => (await sections())[2].includes(titleOf(3, 720)), { what: 'C stored in part' })
      } finally {
        failing.remove()
        fromC.remove()
      }
    })

    test('on a full disk the tab says the task stands still, and it finishes soon after space is back', async (t) => {
      // A tmpfs too small for one segment over the data folder's "frags".
      const mount = (...args) => execFileSync('mount', args, { stdio: 'pipe' })
      try {
        mount('-t', 'tmpfs', '-o', 'size=32k', 'tmpfs', seeded.frags)
      } catch (error) {
        t.skip(`no tmpfs can be mounted here: ${String(error.stderr ?? error.message).trim()}`)
        return
      }
      t.after(() => execFileSync('umount', ['-l', seeded.frags]))
      const clickAt = async (element) => {
        const centre = await session().execute(`const r = arguments[0].getBoundingClientRect();
          const found = document.elementFromPoint(r.left + r.width / 2, r.top + r.height / 2);
          return found === arguments[0] || arguments[0].contains(found)`, [{ [ELEMENT_KEY]: element }])
        assert.equal(centre, true, 'the control is what the pointer finds at its centre')
        await session().perform([pointer('p', [{ origin: elementOrigin(element), x: 0, y: 0 }, { down: 0 }, { up: 0 }])])
        await session().releaseActions()
      }
      const fromE = offer(5, 720, 'e', 3)
      const title = titleOf(5, 720)
      try {
        await openTitle()
        await clickAt(await rowButton(5))
        // "Скачать" before a choice names what is missing, and the dialog stays.
        const message = () => session().execute("return document.querySelector('.diag-window .loader_text')?.textContent ?? null")
        const translation = await waitFor(() => byText(session(), '.diag-button', 'AniLibria'), { what: 'the translation' })
        await clickAt(await byText(session(), '.diag-button', 'Скачать'))
        await waitFor(async () => (await message()) === 'Сначала выберите озвучку', { what: 'the missing translation said' })
        await clickAt(translation)
        await clickAt(await byText(session(), '.diag-button', 'Скачать'))
        await waitFor(async () => (await message()) === 'Сначала выберите качество', { what: 'the missing quality said' })
        assert.equal((await videos()).downloadTasks.some((task) => task.title === title), false)
        await clickAt(await waitFor(() => byText(session(), '.diag-button', '720p'), { what: 'the quality' }))
        await clickAt(await byText(session(), '.diag-button', 'Скачать'))
        await waitFor(async () => (await count('.diag')) === 0, { what: 'the dialog to close' })
      } finally {
        fromE.remove()
      }
      await openTab()
      const row = async () => (await sections())[0].find((text) => text.startsWith(title))
      await waitFor(async () => (await row())?.endsWith('0% Остановлено: нет места на диске'), { what: 'the task standing still on the tab', timeoutMs: 30_000 })
      assert.equal(await session().execute('return document.documentElement.className'), 'theme-dark')
      mkdirSync(SHOTS, { recursive: true })
      // Looked at in every theme (set through the store: the switch lives on the home page).
      for (const theme of ['dark', 'light', 'transparent', 'dark']) {
        await storeDispatch(session(), 'common/setTheme', theme)
        await waitFor(async () => (await session().execute('return document.documentElement.className')) === `theme-${theme}`, { what: theme })
        // A see-through window reaches the screen some frames after the page.
        await transitionsDone(session())
        await sleep(1500)
        await saveWindowShot(x.display, apps.at(-1).window, join(SHOTS, `downloads-disk-full-theme-${theme}.png`))
      }
      t.diagnostic(`screenshots ${join(SHOTS, 'downloads-disk-full-theme-*.png')}`)
      assert.equal(downloaded().includes(title), false)

      // Space comes back: the task goes on within one short retry, its reason gone, and finishes.
      mount('-o', 'remount,size=8m', seeded.frags)
      const back = Date.now()
      await waitFor(async () => (await row()) !== undefined && !(await row()).includes('Остановлено'), { what: 'the reason gone', timeoutMs: 15_000 })
      assert.ok(Date.now() - back < 10_000, `went on ${Date.now() - back} ms after space came back`)
      await waitFor(() => downloaded().includes(title), { what: 'the episode downloaded', timeoutMs: 30_000 })
      assert.equal(readdirSync(seeded.frags).filter((name) => name.endsWith('.ts')).length, 3)
    })

    test('playing an episode stops its download once the player starts that quality', async () => {
      const fromD = offer(4, 720, 'd', 100)
      const progress = async () => (await videos()).downloadTasks.find((t) => t.title === titleOf(4, 720))?.fragsDone ?? 0
      try {
        await openTitle()
        await downloadFromRow(4, 720)
      } finally {
        // The player gets the stand-in's own streams again.
        fromD.remove()
      }
      await waitFor(async () => (await progress()) >= 1, { what: 'D under way', timeoutMs: 30_000 })
      await openTitle()
      await press(session(), await waitFor(() => byText(session(), '.immersive-list-anime-page-episodes-episode-title', '4 эпизод'), { what: 'the row of episode 4' }))
      await clickText(session(), '.velui_quad_button', 'Продолжить с Velmora')
      const quality = async () => (await storeState(session())).common.common.currentQuality?.quality
      await waitFor(async () => (await quality()) === 2161, { what: 'the player on Auto', timeoutMs: 30_000 })
      // Auto names another quality than D's: D goes on.
      const before = await progress()
      await waitFor(async () => (await progress()) > before, { what: 'D going on under Auto', timeoutMs: 30_000 })
      await clickText(session(), '.settings_button .material-symbols-rounded', 'settings')
      await clickText(session(), '.video_obj_content .button p', 'Качество')
      await clickText(session(), '.qua_button p', '720p')
      await waitFor(async () => (await quality()) === 720, { what: 'the player on 720p' })
      assert.ok(titles((await videos()).tasksToCancel).includes(titleOf(4, 720)))
      await gone(titleOf(4, 720))
      assert.equal(downloaded().includes(titleOf(4, 720)), false)
      const stored = seeded.read('frags.json').filter((r) => r.epTitle === titleOf(4, 720)).length
      assert.ok(stored > 1 && stored < 101, `${stored - 1} of 100 segments stored`)
    })
  })
})
