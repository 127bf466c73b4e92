// Renders a tree inside a store for component tests and cleans it up.
import { act, type ReactNode } from 'react'
import { createRoot, type Root } from 'react-dom/client'
import { StoreProvider } from '../app/StoreProvider'
import type { AppStore } from '../app/store'

declare global {
  var IS_REACT_ACT_ENVIRONMENT: boolean
}
globalThis.IS_REACT_ACT_ENVIRONMENT = true

export interface Rendered {
  container: HTMLDivElement
  unmount(): void
}

export function render(store: AppStore, tree: ReactNode): Rendered {
  const container = document.createElement('div')
  document.body.append(container)
  let root: Root
  act(() => {
    root = createRoot(container)
    root.render(<StoreProvider store={store}>{tree}</StoreProvider>)
  })
  return {
    container,
    unmount: () => {
      act(() => root.unmount())
      container.remove()
    },
  }
}

export function click(element: Element | null | undefined) {
  if (!element) throw new Error('nothing to click')
  act(() => {
    element.dispatchEvent(new MouseEvent('click', { bubbles: true }))
  })
}

/** Types into a controlled input the way a user's edit reaches React. */
export function type(input: Element | null | undefined, text: string) {
  if (!(input instanceof HTMLInputElement)) throw new Error('no input')
  const setter = Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, 'value')!.set!
  act(() => {
    setter.call(input, text)
    input.dispatchEvent(new Event('input', { bubbles: true }))
  })
}

const realSetTimeout = globalThis.setTimeout

/**
 * Waits until `check` passes or `timeout` ms go by, as vi.waitFor does. The waiting happens inside
 * act(), so the answers the page gets meanwhile render as they would for a
 * user, and React has no update outside act to warn of.
 */
export async function waitFor<T>(check: () => T, { timeout = 2000 }: { timeout?: number } = {}): Promise<T> {
  const end = Date.now() + timeout
  for (;;) {
    try {
      return check()
    } catch (error) {
      if (Date.now() > end) throw error
    }
    await act(() => new Promise<void>((done) => realSetTimeout(done, 10)))
  }
}

/** Lets `ms` go by inside act(), for a test that shows nothing more arrives. */
export function pause(ms: number): Promise<void> {
  return act(() => new Promise<void>((done) => realSetTimeout(done, ms)))
}
