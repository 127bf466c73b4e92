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
