// A link carrying sign-in tokens is taken only as the answer to a browser
// sign-in the user started from the login page in this run; any other such
// link could sign the window into an account nobody asked for.
let pending = false

export function beginBrowserSignIn() {
  pending = true
}

export function browserSignInPending(): boolean {
  return pending
}

export function endBrowserSignIn() {
  pending = false
}

// The login page hears of a browser sign-in whose user could not be loaded.
const failureListeners = new Set<() => void>()

/** Calls `listener` on each failed browser sign-in; answers the function that stops it. */
export function onBrowserSignInFailed(listener: () => void): () => void {
  failureListeners.add(listener)
  return () => failureListeners.delete(listener)
}

export function browserSignInFailed() {
  for (const listener of failureListeners) listener()
}
