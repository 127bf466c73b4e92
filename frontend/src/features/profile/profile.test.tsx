import { afterEach, beforeEach, describe, expect, test, vi } from 'vitest'
import type { Standin } from '../../../../tests/standin/server.mjs'
import { SAMPLE_STRANGERS } from '../../../../tests/standin/routes/social.mjs'
import { makeStore, type AppStore } from '../../app/store'
import type { FakeShell } from '../../testing/fakeShell'
import { signInTo, useFakeShell, useStandin } from '../../testing/hooks'
import { click, pause, render, waitFor, type Rendered } from '../../testing/render'
import { setPageProps, setUserInfo } from '../common/commonSlice'
import { FRIENDSHIP_ACTIONS } from './FriendshipButton'
import { levelShare, levelThreshold } from './level'
import { ProfilePage } from './ProfilePage'
import { uploadUserImage } from './upload'

describe('levelThreshold', () => {
  test.each([
    [-1, 300], [0, 300], [1, 300], [2, 300], [3, 645], [4, 1041.75], [5, 1498.0125], [6, 2022.714375],
    [7, 2626.12153125], [8, 3320.0397609375], [9, 4118.045725078125], [10, 5035.752583839843],
  ])('level %i begins at %d', (level, exp) => {
    expect(levelThreshold(level)).toBe(exp)
  })

  test('a wild level ends at Infinity without walking a billion steps', () => {
    expect(levelThreshold(1e9)).toBe(Number.POSITIVE_INFINITY)
    expect(levelThreshold(Number.NaN)).toBe(300)
  })
})

describe('levelShare', () => {
  test.each([
    ['level 3, exp 700', 3, 700, 13],
    ['level 1 spans nothing: 0, not -Infinity', 1, 150, 0],
    ['below the level start: negative, not clamped', 3, 600, -12],
    ['level 2 at its end', 2, 645, 100],
    ['a wild level', 1e9, 5, 0],
  ])('%s', (_name, level, exp, share) => {
    expect(levelShare(level, exp)).toBe(share)
  })
})

test('friendship labels by status', () => {
  expect(Object.fromEntries(Object.entries(FRIENDSHIP_ACTIONS).map(([status, a]) => [status, [a.label, a.click?.then]]))).toEqual({
    none: ['Добавить в друзья', 'sended'],
    received: ['Предлагает подружиться', 'friend'],
    friend: ['Удалить из друзей', 'none'],
    sended: ['Заявка отправлена', undefined],
  })
})

describe('profile page against the stand-in', () => {
  let shell: FakeShell
  let standin: Standin
  let store: AppStore
  let view: Rendered | undefined

  useFakeShell({ clearLocalStorage: true, clearCookies: true }, (fresh) => (shell = fresh))
  useStandin({ routeApiClient: true }, (started) => (standin = started))
  beforeEach(() => {
    signInTo(standin)
    store = makeStore()
    store.dispatch(setUserInfo({ ...standin.state.accounts.user, level: 3, exp: 700 }))
  })
  afterEach(() => {
    view?.unmount()
    view = undefined
  })

  const $ = (css: string) => view!.container.querySelector<HTMLElement>(css)
  const open = (username?: string) => {
    store.dispatch(setPageProps(username === undefined ? {} : { username }))
    view = render(store, <ProfilePage />)
  }
  const paths = () => standin.log.map((e) => `${e.method} ${e.path.replace(/^\/res\.mirror\//, '')}`)
  const stats = () => [...view!.container.querySelectorAll('.profile-under-stats-el')].map((e) => e.textContent)

  test('one\'s own profile: the level bar at 13 % after 200 ms, both pickers, no friendship status', async () => {
    open('tester')
    expect($('.level-progress-line-done')!.style.width).toBe('0px')
    await waitFor(() => expect($('.level-progress-line-done')!.style.width).toBe('14.3px'))
    expect($('.profile-level-progress')!.title).toBe('13%')
    expect([...view!.container.querySelectorAll('.level-progress-lvl')].map((e) => e.textContent)).toEqual(['3', '4'])
    expect($('.profile-banner-change-input')!.getAttribute('accept')).toBe('image/png, image/jpeg, image/webp')
    expect($('.profile-avatar-change-input')!.getAttribute('accept')).toBe('image/*')
    expect($('.hint')!.textContent).toBe('arrow_left_altэто ваше имя пользователя')
    await waitFor(() => expect(stats()).toEqual(['Уровень3', 'Друзей12', 'Подписчиков7']))
    expect(paths()).toEqual(expect.arrayContaining(['GET users/friends/count/tester', 'GET events/presense']))
    expect(paths().some((p) => p.includes('status') || p.includes('users/info'))).toBe(false)

    click(view!.container.querySelectorAll('.profile-under-stats-el')[0])
    expect(store.getState().common.common.currentPageLoading.page).toBe('snake')
    click(view!.container.querySelectorAll('.profile-under-stats-el')[2])
    expect(store.getState().common.common.currentPageLoading.page).toBe('friends')
  })

  test('with exp 0 the bar stays at 0 %', async () => {
    store.dispatch(setUserInfo({ ...standin.state.accounts.user, level: 3, exp: 0 }))
    open('tester')
    await pause(300)
    expect($('.profile-level-progress')!.title).toBe('0%')
  })

  test('another user: the cached record first, then the server\'s; "Добавить в друзья" leads to "Заявка отправлена"', async () => {
    shell.cache.set('users.json', JSON.stringify([{ ...SAMPLE_STRANGERS[0], level: 1 }]))
    standin.setPresence([{ username: 'stranger', agoSeconds: 100, anime_title: 'a', episode: 1, translation: 'b' }])
    open('stranger')
    await waitFor(() => expect($('.profile-avatar-block-info-username')?.textContent).toBe('@stranger'))
    await waitFor(() => expect(stats()[0]).toBe('Уровень3'))
    expect(JSON.parse(shell.cache.get('users.json')!)).toEqual([expect.objectContaining({ username: 'stranger', level: 3 })])
    await waitFor(() => expect($('.profile-avatar-block-info-buttons button')?.textContent).toBe('Добавить в друзья'))
    expect($('.profile-banner-change-input')).toBeNull()
    expect($('.profile-level-progress')).toBeNull()
    await waitFor(() => expect($('.profile-element-main-info-plays')!.textContent).toBe('онлайн'))

    click($('.profile-avatar-block-info-buttons button'))
    await waitFor(() => expect($('.profile-avatar-block-info-buttons button')!.textContent).toBe('Заявка отправлена'))
    expect(standin.state.social).toMatchObject({ sent: ['stranger'] })
    click($('.profile-avatar-block-info-buttons button'))
    await pause(100)
    expect(paths().filter((p) => p.startsWith('PUT'))).toEqual(['PUT users/friends/requests/stranger'])
    // The status was read once, at mount, though the user shown changed twice.
    expect(paths().filter((p) => p.includes('status'))).toHaveLength(1)
  })

  test('fields of the wrong type show nothing rather than code text', async () => {
    standin.override('GET', 'users/info/:name', { json: { ...SAMPLE_STRANGERS[0], level: { value: 3 } } })
    const wrong: unknown = [{ username: 'stranger', agoSeconds: 1, anime_title: { ru: 'x' }, episode: [2], translation: null, time: 61 }]
    standin.setPresence(wrong as Parameters<typeof standin.setPresence>[0])
    open('stranger')
    await waitFor(() => expect($('.profile-element-main-info-plays')!.textContent).toBe('смотрит ,  серия, , 01:01'))
    expect(stats()[0]).toBe('Уровень')
    expect(view!.container.textContent).not.toMatch(/object|null|undefined/i)
  })

  test.each([
    ['a friend is removed', 'sakura', 'Удалить из друзей', 'Добавить в друзья', 'DELETE users/friends/sakura'],
    ['a request is accepted', 'lina', 'Предлагает подружиться', 'Удалить из друзей', 'PUT users/friends/requests/lina'],
  ])('%s', async (_name, username, before, after, request) => {
    open(username)
    await waitFor(() => expect($('.profile-avatar-block-info-buttons button')?.textContent).toBe(before))
    click($('.profile-avatar-block-info-buttons button'))
    await waitFor(() => expect($('.profile-avatar-block-info-buttons button')!.textContent).toBe(after))
    expect(paths()).toContain(request)
  })

  test('a failed status request leaves the spinner; a name with "/" or "?" travels as one segment', async () => {
    standin.override('GET', 'users/friends/status/:name', { status: 403 })
    open('кто?')
    await waitFor(() => expect($('.profile-avatar-block-info-username')?.textContent).toBe('@кто?'))
    await waitFor(() => expect(paths().filter((p) => p.includes('status')).length).toBeGreaterThan(0))
    await pause(100)
    expect($('.profile-avatar-block-info-buttons .loader')).not.toBeNull()
    expect(paths()).toContain('GET users/info/%D0%BA%D1%82%D0%BE%3F')
    view!.unmount()
    open('ночь/день')
    await waitFor(() => expect(paths()).toContain('GET users/friends/count/%D0%BD%D0%BE%D1%87%D1%8C%2F%D0%B4%D0%B5%D0%BD%D1%8C'))
    // Every request of the page answered before the next test.
    await waitFor(() => expect(stats()[1]).toBe('Друзей5'))
    await waitFor(() => expect(standin.log.filter((e) => e.path.endsWith('events/presense') && e.status === 200)).toHaveLength(2))
    await waitFor(() => expect(standin.log.filter((e) => e.path.includes('status/%D0%BD')).length).toBe(1))
  }, 15_000)

  test.each([['..'], ['.'], ['']])('the name %j asks nothing and shows the spinner', async (username) => {
    open(username)
    await pause(200)
    expect(paths()).toEqual([])
    expect($('.profile-block .loader')).not.toBeNull()
  })

  test('a banner and a GIF avatar go unchanged in the part "upload"; no file sends nothing', async () => {
    // The web view's form data and files, as the node transport reads them.
    vi.stubGlobal('FormData', (await new Response(new URLSearchParams('a=1')).formData()).constructor)
    const { File } = await import('node:buffer')
    const jpeg = new File([new Uint8Array([0xff, 0xd8, 0xff, 0xe0])], 'фото.jpg', { type: 'image/jpeg' })
    const gif = new File([new TextEncoder().encode('GIF89a')], 'a.gif', { type: 'image/gif' })
    const chosen = (files: unknown[]) => ({ target: { files } }) as unknown as Parameters<typeof uploadUserImage>[0]
    await uploadUserImage(chosen([jpeg]), 'banner')
    await uploadUserImage(chosen([gif]), 'avatar')
    await uploadUserImage(chosen([]), 'avatar')
    const uploads = (standin.state.social as { uploads: { kind: string; parts: { name: string; filename: string; contentType: string; data: Buffer }[] }[] }).uploads
    expect(uploads.map((u) => [u.kind, u.parts.map((p) => [p.name, p.filename, p.contentType, [...p.data]])])).toEqual([
      ['banner', [['upload', 'фото.jpg', 'image/jpeg', [0xff, 0xd8, 0xff, 0xe0]]]],
      ['avatar', [['upload', 'a.gif', 'image/gif', [...new TextEncoder().encode('GIF89a')]]]],
    ])
    vi.unstubAllGlobals()
  })
})
