#!/usr/bin/env bash
# Installs the build into a fresh prefix (with a blank in its path, as a home
# folder may have) and checks that the desktop knows the program as the
# handler of velm:// links and can start it.
#   tests/install.test.sh <build folder>
set -euo pipefail
build="$1"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
prefix="$work/home of tester/.local"

cmake --install "$build" --prefix "$prefix" >/dev/null
entry="$prefix/share/applications/velmora.desktop"
for file in bin/velmora share/icons/hicolor/{32x32,128x128,256x256,512x512}/apps/velmora.png share/applications/velmora.desktop; do
  [ -f "$prefix/$file" ] || { echo "not installed: $file" >&2; exit 1; }
done
[ -x "$prefix/bin/velmora" ] || { echo "the program is not executable" >&2; exit 1; }
desktop-file-validate "$entry"
grep -qxF "Exec=\"$prefix/bin/velmora\" %u" "$entry" || { echo "Exec does not name the installed program:" >&2; grep '^Exec=' "$entry" >&2; exit 1; }

# A desktop asks the database for the handler of the scheme. (xdg-mime
# itself splits folders at blanks, so it gets a prefix without one.)
plain="$work/plain/.local"
cmake --install "$build" --prefix "$plain" >/dev/null
handler="$(env -i PATH="$PATH" HOME="$work" XDG_DATA_HOME="$plain/share" XDG_DATA_DIRS="$work/none" XDG_CONFIG_HOME="$work/config" \
  xdg-mime query default x-scheme-handler/velm)"
[ "$handler" = velmora.desktop ] || { echo "handler of velm:// is '$handler'" >&2; exit 1; }

# GLib reads the entry as a desktop does: the program, then the link.
/usr/bin/python3 - "$entry" "$prefix/bin/velmora" <<'PY'
import sys
import gi
gi.require_version('Gio', '2.0')
from gi.repository import Gio, GLib
info = Gio.DesktopAppInfo.new_from_filename(sys.argv[1])
assert info is not None, 'GLib cannot read the entry'
ok, argv = GLib.shell_parse_argv(info.get_commandline())
assert ok and argv == [sys.argv[2], '%u'], argv
assert 'x-scheme-handler/velm' in info.get_supported_types(), info.get_supported_types()
PY
echo "installed into $prefix: velm:// links go to velmora.desktop"
