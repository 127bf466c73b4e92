import { act } from 'react'
import { afterEach, beforeEach, describe, expect, test, vi } from 'vitest'
import { makeStore } from '../../app/store'
import type { UpdateDownloadEvent, UpdateRecord } from '../../bindings/shell'
import { click, render, type Rendered } from '../../testing/render'
import { UpdateButton, type UpdaterDeps } from './UpdateButton'

const OFFER: UpdateRecord = { rid: 7, currentVersion: '2.4.0', version: '2.5.0', date: '2024-05-01T12:30:00Z', body: 'Исправления', rawJson: {} }

// A promise the test settles by hand.
function deferred<T>() {
  let resolve!: (value: T) => void
  let reject!: (error: unknown) => void
  const promise = new Promise<T>((ok, fail) => {
    resolve = ok
    reject = fail
  })
  return { promise, resolve, reject }
}

let view: Rendered | undefined
let log: { mock: { calls: unknown[][] } }
beforeEach(() => {
  log = vi.spyOn(console, 'log').mockImplementation(() => {})
})
afterEach(() => {
  view?.unmount()
  view = undefined
  vi.restoreAllMocks()
})

const flush = () => act(async () => {})
const button = () => view!.container.querySelector('.titlebar-updater-button')
const text = () => button()?.textContent ?? null

function mount(deps: UpdaterDeps) {
  view = render(makeStore(), <UpdateButton deps={deps} />)
}

describe('the update button', () => {
  const cases: [string, UpdaterDeps['check'], string | null][] = [
    ['an update record', async () => OFFER, 'downloadДоступно обновление'],
    ['nothing', async () => null, null],
    ['a failed check', () => Promise.reject('Could not fetch a valid release JSON from the remote'), null],
  ]
  test.each(cases)('a check on mount answering %s', async (_name, check, shown) => {
    mount({ check, downloadAndInstall: vi.fn(), restart: vi.fn() })
    await flush()
    expect(text()).toBe(shown)
    expect(log.mock.calls).toContainEqual(shown ? ['update', OFFER] : _name === 'nothing' ? ['update', null] : ['ch', 'Could not fetch a valid release JSON from the remote'])
  })

  test('a click checks again, then downloads with progress and restarts once the call returns', async () => {
    const installed = deferred<null>()
    let events: ((event: UpdateDownloadEvent) => void) | undefined
    const deps: UpdaterDeps = {
      check: vi.fn(async () => OFFER),
      downloadAndInstall: vi.fn((_rid, onEvent) => ((events = onEvent), installed.promise)),
      restart: vi.fn(async () => null),
    }
    mount(deps)
    await flush()
    click(button())
    await flush()
    expect(deps.check).toHaveBeenCalledTimes(2)
    expect(deps.downloadAndInstall).toHaveBeenCalledWith(7, expect.any(Function))
    expect(text()).toBe('Обновление загружается')
    expect(button()!.querySelector('.loader_horiz')).not.toBeNull()
    expect(log).toHaveBeenCalledWith('found update 2.5.0 from 2024-05-01T12:30:00Z with notes Исправления')
    events!({ event: 'Started', data: { contentLength: 1000 } })
    events!({ event: 'Progress', data: { chunkLength: 600 } })
    expect(log).toHaveBeenCalledWith('started downloading 1000 bytes')
    expect(deps.restart).not.toHaveBeenCalled()
    installed.resolve(null)
    await flush()
    expect(deps.restart).toHaveBeenCalledTimes(1)
  })

  test('a click whose check finds nothing leaves the button as it was', async () => {
    const check = vi.fn<UpdaterDeps['check']>().mockResolvedValueOnce(OFFER).mockResolvedValueOnce(null).mockResolvedValue(OFFER)
    const deps: UpdaterDeps = { check, downloadAndInstall: vi.fn(() => new Promise(() => {})), restart: vi.fn() }
    mount(deps)
    await flush()
    click(button())
    await flush()
    expect(text()).toBe('downloadДоступно обновление')
    expect(deps.downloadAndInstall).not.toHaveBeenCalled()
    click(button())
    await flush()
    expect(deps.downloadAndInstall).toHaveBeenCalledTimes(1)
  })

  test('a second click while the check or the download runs starts nothing', async () => {
    const recheck = deferred<UpdateRecord | null>()
    const check = vi.fn<UpdaterDeps['check']>().mockResolvedValueOnce(OFFER).mockReturnValueOnce(recheck.promise)
    const deps: UpdaterDeps = { check, downloadAndInstall: vi.fn(() => new Promise(() => {})), restart: vi.fn() }
    mount(deps)
    await flush()
    click(button())
    click(button())
    recheck.resolve(OFFER)
    await flush()
    click(button())
    await flush()
    expect(check).toHaveBeenCalledTimes(2)
    expect(deps.downloadAndInstall).toHaveBeenCalledTimes(1)
  })

  test('a failed download or installation says so and the button works again; a click that fails once more says so again', async () => {
    const downloadAndInstall = vi
      .fn<UpdaterDeps['downloadAndInstall']>()
      .mockRejectedValueOnce('The signature verification failed')
      .mockRejectedValueOnce('Could not run the installer')
      .mockResolvedValue(null)
    const deps: UpdaterDeps = { check: vi.fn(async () => OFFER), downloadAndInstall, restart: vi.fn(async () => null) }
    const errors = vi.spyOn(console, 'error').mockImplementation(() => {})
    mount(deps)
    await flush()
    for (const tries of [1, 2]) {
      click(button())
      await flush()
      expect(text()).toBe('errorОшибка обновления. Повторить?')
      expect(downloadAndInstall).toHaveBeenCalledTimes(tries)
      expect(deps.restart).not.toHaveBeenCalled()
    }
    click(button())
    await flush()
    expect(deps.check).toHaveBeenCalledTimes(4)
    expect(downloadAndInstall).toHaveBeenCalledTimes(3)
    expect(deps.restart).toHaveBeenCalledTimes(1)
    expect(errors.mock.calls).toEqual([
      ['update failed', 'The signature verification failed'],
      ['update failed', 'Could not run the installer'],
    ])
  })
})
