// The program's windows and dialogs on the X display.

// WebKitWebDriver's screenshot does not answer under Xvfb here, so pictures
// come from the X server itself: the window's area of the root window.
export async function saveWindowShot(display, window, path) {
  const g = await display.geometry(window)
  return display.saveShot(path, g.x, g.y, g.width, g.height)
}

// The shell's "Error" dialog on the display, if one is shown.
export async function errorDialog(display) {
  const out = await display.xdotool('search', '--onlyvisible', '--name', '^Error$').catch(() => '')
  return out.split('\n').filter(Boolean).map(Number)[0] ?? null
}

// GTK takes no synthetic key events: the dialog is focused and OK pressed
// through the X test extension.
export async function pressOk(display, dialog) {
  await display.xdotool('windowactivate', '--sync', dialog).catch(() => {})
  await display.xdotool('key', 'Return')
}

// The program's main window (by its title), if it shows one.
export async function mainWindow(display, pid) {
  for (const id of await display.windowsOf(pid)) {
    const name = await display.xdotool('getwindowname', id).catch(() => '')
    if (name.trim() === 'velmora - аниме платформа') return id
  }
  return null
}
