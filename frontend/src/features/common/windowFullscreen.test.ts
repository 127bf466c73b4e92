import { expect, test, vi } from 'vitest'
import { makeStore } from '../../app/store'
import type { FakeShell } from '../../testing/fakeShell'
import { useFakeShell } from '../../testing/hooks'
import { setFullscreen } from './commonSlice'
import { toggleWindowFullscreen } from './windowFullscreen'

let shell: FakeShell
useFakeShell({}, (fresh) => (shell = fresh))

type Case = [name: string, from: boolean, refused: string[], calls: string[], to: boolean, logged: string[][]]

// Each window call notes the store's flag as it was when the call arrived.
test.each<Case>([
  ['entering: the window is restored, then full screen, then the flag', false, [], ['unmaximize false', 'set_fullscreen true false'], true, []],
  ['leaving: the window first, then the flag', true, [], ['set_fullscreen false true'], false, []],
  ['a refused restore still goes full screen', false, ['unmaximize'], ['unmaximize false', 'set_fullscreen true false'], true, [['Не удалось восстановить окно:', 'refused']]],
  ['a refused window still moves the flag', true, ['set_fullscreen'], ['set_fullscreen false true'], false, [['Ошибка полноэкранного режима:', 'refused']]],
])('%s', async (_name, from, refused, calls, to, logged) => {
  const errors = vi.spyOn(console, 'error').mockImplementation(() => {})
  const store = makeStore()
  store.dispatch(setFullscreen(from))
  const seen: string[] = []
  const flag = () => store.getState().common.common.fullscreen
  shell.answers['plugin:window|unmaximize'] = ({ label }) => {
    expect(label).toBe('main')
    seen.push(`unmaximize ${flag()}`)
    if (refused.includes('unmaximize')) throw 'refused'
    return null
  }
  shell.answers['plugin:window|set_fullscreen'] = ({ label, value }) => {
    expect(label).toBe('main')
    seen.push(`set_fullscreen ${value} ${flag()}`)
    if (refused.includes('set_fullscreen')) throw 'refused'
    return null
  }
  await toggleWindowFullscreen(from, store.dispatch)
  expect(seen).toEqual(calls)
  expect(flag()).toBe(to)
  expect(errors.mock.calls).toEqual(logged)
})
