// The title bar's update button through the real program against the test
// update host: shown only while an update is offered, one download however
// often it is clicked, and the signed installer ending the program.
import { after, before, test } from 'node:test'
import assert from 'node:assert/strict'
import { existsSync, mkdirSync, readFileSync } from 'node:fs'
import { tmpdir } from 'node:os'
import { dirname, join } from 'node:path'
import { PROGRAM, Profile, saveWindowShot, sleep, useDisplay, waitFor } from './harness.mjs'
import { MANIFEST, UpdateServer, Workshop, gate } from './updateServer.mjs'
import { elementOrigin, pointer } from './webdriver.mjs'
import { storeDispatch, transitionsDone } from './client.mjs'

const x = useDisplay({ before, after })
// Stands in for the installer: writes its arguments to $VELMORA_ARGS_FILE.
const RECORDER = process.env.VELMORA_ARGS_RECORDER || join(dirname(PROGRAM), 'src/lib/updater/velmora_updater_args_recorder')
const PACKAGE = '/p/velmora-2.5.0-installer'

const SHOTS = process.env.VELMORA_SHOTS ?? join(tmpdir(), 'velmora-e2e-shots')
const buttonText = (app) => app.session.execute("const b = document.querySelector('.titlebar-updater-button'); return b ? b.innerText.trim() : null")

// The test update host, a workshop for packages, and a profile whose installer writes its arguments to `argsFile`.
async function updateHost(t) {
  const server = await UpdateServer.start()
  const workshop = new Workshop()
  t.after(async () => {
    await server.close()
    workshop.remove()
  })
  const profile = new Profile()
  return { server, workshop, profile, argsFile: join(profile.root, 'installer-args.txt') }
}

test('the update button: none without an update, one download however often it is clicked, then the installer ends the program', async (t) => {
  const { server, workshop, profile, argsFile } = await updateHost(t)
  server.routes.set(MANIFEST, { status: 204 })
  const app = await x.openApp(t, { profile, env: { VELMORA_ARGS_FILE: argsFile }, recordExit: true })

  // No update: the check is answered and no button is drawn.
  await waitFor(() => server.requestsFor(MANIFEST).length >= 1, { what: 'the check on mount' })
  await sleep(500)
  assert.equal(await buttonText(app), null)

  // An update on offer shows the button at the next mount.
  const path = workshop.file(readFileSync(RECORDER))
  const held = gate()
  server.offer({ path: PACKAGE, signature: workshop.sign(path), route: { body: readFileSync(path), wait: held.promise } })
  await app.session.execute('location.reload()')
  await app.waitForLoad()
  await waitFor(() => buttonText(app), { what: 'the update button' })
  assert.match(await buttonText(app), /Доступно обновление$/)
  const [textColour, iconColour] = await app.session.execute(`const b = document.querySelector('.titlebar-updater-button');
    return [getComputedStyle(b.querySelector('.titlebar-text')).color, getComputedStyle(b.querySelector('.material-symbols-rounded')).color]`)
  assert.equal(textColour, iconColour, 'the text takes the button colour, as the icon does')

  // A double click while the package is held: the text changes and one download starts.
  const checksBefore = server.requestsFor(MANIFEST).length
  await app.session.execute("const b = document.querySelector('.titlebar-updater-button'); b.click(); b.click()")
  await waitFor(async () => (await buttonText(app))?.endsWith('Обновление загружается'), { what: 'the downloading text' })
  await waitFor(() => server.requestsFor(PACKAGE).length === 1, { what: 'the package request' })
  await app.session.execute("document.querySelector('.titlebar-updater-button').click()")
  await sleep(500)
  assert.equal(server.requestsFor(PACKAGE).length, 1, 'one package download')
  assert.equal(server.requestsFor(MANIFEST).length - checksBefore, 1, 'one check before it')

  // Let the package go: the installer starts and the program ends with 0.
  held.open()
  await waitFor(() => app.exitCode() !== null, { what: 'the program to end', timeoutMs: 30_000 })
  assert.equal(app.exitCode(), 0)
  const args = await waitFor(() => existsSync(argsFile) && readFileSync(argsFile, 'utf8'), { what: 'the installer to record its arguments' })
  assert.deepEqual(args.split('\n').filter(Boolean), ['/P', '/R', '/UPDATE', '/ARGS'])
})

test('a failed update says so and the button works again: a package with a foreign signature, then a good one', async (t) => {
  const { server, workshop, profile, argsFile } = await updateHost(t)
  const path = workshop.file(readFileSync(RECORDER))
  server.offer({ path: PACKAGE, signature: workshop.sign(path, 'other'), route: { body: readFileSync(path) } })
  const app = await x.openApp(t, { profile, env: { VELMORA_ARGS_FILE: argsFile }, recordExit: true })
  await waitFor(() => buttonText(app), { what: 'the update button' })

  // Pressed where it is drawn, as the user does; the button is what the pointer finds there.
  const pressButton = async () => {
    const hit = await app.session.execute(`const b = document.querySelector('.titlebar-updater-button');
      const r = b.getBoundingClientRect();
      const found = document.elementFromPoint(r.left + r.width / 2, r.top + r.height / 2);
      return { hit: b === found || b.contains(found), width: r.width, padding: getComputedStyle(b).paddingLeft }`)
    assert.equal(hit.hit, true, 'the button is what is found at its centre')
    assert.equal(hit.padding, '10px')
    const button = await app.session.find('.titlebar-updater-button')
    await app.session.perform([pointer('p', [{ origin: elementOrigin(button), x: 0, y: 0 }, { down: 0 }, { up: 0 }])])
    await app.session.releaseActions()
  }

  await pressButton()
  await waitFor(async () => (await buttonText(app))?.endsWith('Ошибка обновления. Повторить?'), { what: 'the failure on the button', timeoutMs: 20_000 })
  assert.equal(server.requestsFor(PACKAGE).length, 1)
  assert.equal(app.exitCode(), null, 'the program goes on')
  mkdirSync(SHOTS, { recursive: true })
  assert.equal(await app.session.execute('return document.documentElement.className'), 'theme-dark')
  // Looked at in every theme (set through the store: the switch lives on the home page).
  for (const theme of ['dark', 'light', 'transparent', 'dark']) {
    await storeDispatch(app.session, 'common/setTheme', theme)
    await waitFor(async () => (await app.session.execute('return document.documentElement.className')) === `theme-${theme}`, { what: theme })
    // A see-through window reaches the screen some frames after the page.
    await transitionsDone(app.session)
    await sleep(1500)
    await saveWindowShot(app.display, app.window, join(SHOTS, `update-failed-theme-${theme}.png`))
  }
  t.diagnostic(`screenshots ${join(SHOTS, 'update-failed-theme-*.png')}`)

  // The same button, pressed again, fetches the package anew; signed right, it installs.
  server.offer({ path: PACKAGE, signature: workshop.sign(path), route: { body: readFileSync(path) } })
  await pressButton()
  await waitFor(() => app.exitCode() !== null, { what: 'the program to end', timeoutMs: 30_000 })
  assert.equal(app.exitCode(), 0)
  assert.equal(server.requestsFor(PACKAGE).length, 2)
  const args = await waitFor(() => existsSync(argsFile) && readFileSync(argsFile, 'utf8'), { what: 'the installer to record its arguments' })
  assert.deepEqual(args.split('\n').filter(Boolean), ['/P', '/R', '/UPDATE', '/ARGS'])
})
