// Stands in for every page while nobody is signed in.
export function AuthPage() {
  return <div className="auth_page" />
}
