import { Component, type ReactNode } from 'react'

interface Props {
  /** The page's name, the one thing the log line tells of it. */
  name: string
  children: ReactNode
}

/**
 * Catches a render failure of one page, so the title bar and the navigation
 * stay and another page can be opened. The page shows empty; the log line
 * names the page and the kind of error, never the message, which may quote
 * the record that broke it.
 */
export class PageBoundary extends Component<Props, { failed: boolean }> {
  state = { failed: false }

  static getDerivedStateFromError() {
    return { failed: true }
  }

  componentDidCatch(error: unknown) {
    const kind = error instanceof Error ? error.name : typeof error
    console.error('Страница не отрисована:', this.props.name, kind)
  }

  render() {
    return this.state.failed ? null : this.props.children
  }
}
