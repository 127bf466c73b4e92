// Runs the real program for tests: on an X display of its own, with every
// per-user folder in a temporary profile, either driven through
// WebKitWebDriver or launched plainly.
import { Display, sleep, waitFor } from './x11.mjs'
import { DrivenApp, LaunchedApp } from './launch.mjs'
import { Profile } from './profile.mjs'

export { Display, sleep, waitFor }
export { APP_ORIGIN, APP_START, DrivenApp, GLIB_COMPLAINT, LaunchedApp, LONG_SCRIPT_MS, PRODUCT, PROGRAM, stderrKeeper } from './launch.mjs'
export { Profile } from './profile.mjs'
export { childrenOf, freePort, portFree } from './processes.mjs'
export { FIXED_PORT_WAIT_MS, SETTINGS_FILE, startBuiltStandin, takeLock, useBuiltStandin } from './builtStandin.mjs'
export { errorDialog, mainWindow, pressOk, saveWindowShot } from './windows.mjs'

// One display per test file; each test asks for an app of its own and gets
// it closed and its profile removed when it ends, pass or fail.
export function useDisplay(hooks) {
  const state = { display: null }
  hooks.before(async () => {
    state.display = await Display.start()
  })
  hooks.after(async () => {
    if (state.display) await state.display.stop()
  })
  return {
    get display() {
      return state.display
    },
    async openApp(t, options = {}) {
      const profile = options.profile ?? new Profile()
      let app
      t.after(async () => {
        if (app) await app.close()
        profile.remove()
      })
      app = await DrivenApp.open(state.display, { ...options, profile })
      return app
    },
    launch(t, options = {}) {
      const profile = options.profile ?? new Profile()
      const app = new LaunchedApp(state.display, { ...options, profile })
      t.after(async () => {
        await app.stop()
        profile.remove()
      })
      return app
    },
  }
}
