// The title bar's update button; renders nothing until the updater check is wired in.
export function UpdateButton() {
  return null
}
