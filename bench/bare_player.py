#!/usr/bin/python3
# The player benchmark's reference: a bare WebKitGTK page that plays HLS
# streams one after another in one window with hls.js and the program's
# settings. For every stream it prints "first <n> <ms>" (the milliseconds
# from its start to its first frame; from the second stream on, the time of a
# switch), "playing <n>", and after <seconds> more "size <n> <width> <height>"
# (the picture it plays then) and "settled <n>" before it switches to the
# next. It quits after the last.
# With BARE_CLOSE_S set, each stream gets a video element of its own, as a
# player page that opens and closes does: after "settled <n>" the engine is
# destroyed and the element removed, and "closed <n>" follows that many
# seconds later, before the next stream's element is made.
#
#   bare_player.py <hls.min.js> <seconds> <trusted certificate> <stream> <stream> [<stream> ...]
# The page is a local file's, allowed to read any origin, so the streams need
# no CORS answer for it.
import json
import os
import sys

# The program keeps WebKit's DMA-BUF renderer, which its see-through window
# draws through in the see-through theme; so does this, by leaving it be.

import gi  # noqa: E402

gi.require_version('Gtk', '3.0')
gi.require_version('WebKit2', '4.1')
from gi.repository import Gio, GLib, Gtk, WebKit2  # noqa: E402

library, seconds, certificate = sys.argv[1:4]
streams = sys.argv[4:]

SETTINGS = {
    'debug': False, 'startPosition': 0, 'autoStartLoad': True, 'capLevelToPlayerSize': False,
    'enableWorker': True, 'startFragPrefetch': True, 'maxBufferLength': 30, 'maxMaxBufferLength': 60,
    'maxBufferSize': 60000000, 'maxBufferHole': 0.5, 'backBufferLength': 60, 'lowLatencyMode': True,
    'progressive': True,
}

PAGE = """<!doctype html><html><body style="margin:0;background:black">
<video id="v" autoplay style="width:100vw;height:100vh"></video>
<script>%s</script>
<script>
let video = document.getElementById('v');
let hls;
const played = () => video.play().catch(() => {});
// The player page's end: the engine destroyed (it detaches the media source
// and empties the element), the element gone from the page and from here.
function close() {
  if (hls) hls.destroy();
  hls = undefined;
  video.removeEventListener('canplay', played);
  video.remove();
  video = undefined;
}
function start(address) {
  if (!video) {
    video = document.createElement('video');
    video.autoplay = true;
    video.style.cssText = 'width:100vw;height:100vh';
    video.addEventListener('canplay', played);
    document.body.prepend(video);
  }
  if (hls) hls.destroy();
  hls = new Hls(%s);
  hls.on(Hls.Events.MEDIA_ATTACHED, () => video.play().catch(() => {}));
  hls.loadSource(address);
  hls.attachMedia(video);
}
// As the program's side counts it: the first animation frame in which the
// new stream's first picture is there.
function firstFrame(done) {
  const poll = () => (video.readyState >= 2 ? done() : requestAnimationFrame(poll));
  poll();
}
// The player plays as soon as it can; a stream attached again does too.
video.addEventListener('canplay', played);
const streams = %s;
// Called by the host once it has measured the stream that plays.
function next(n) {
  const t0 = performance.now();
  start(streams[n]);
  firstFrame(() => { document.title = 'first ' + n + ' ' + (performance.now() - t0).toFixed(1); });
}
// Called by the host when a stream has played its time: the picture's size, the level playing.
function report(n) {
  document.title = 'size ' + n + ' ' + video.videoWidth + ' ' + video.videoHeight;
}
next(0);
</script></body></html>"""

context = WebKit2.WebContext.get_default()
context.allow_tls_certificate_for_host(Gio.TlsCertificate.new_from_file(certificate), '127.0.0.1')
# Media may start without a gesture, sound included, as in the program.
policies = WebKit2.WebsitePolicies(autoplay=WebKit2.AutoplayPolicy.ALLOW)
view = WebKit2.WebView(web_context=context, website_policies=policies)
settings = view.get_settings()
settings.set_enable_mediasource(True)
settings.set_media_playback_requires_user_gesture(False)
settings.set_allow_file_access_from_file_urls(True)
settings.set_allow_universal_access_from_file_urls(True)
# As the program runs it: WebKit's default policy starts later and holds more.
settings.set_hardware_acceleration_policy(WebKit2.HardwareAccelerationPolicy.NEVER)
window = Gtk.Window()
# As big as the program's window (BARE_WINDOW=<width>x<height>): a frame's paint covers it.
width, height = (int(n) for n in os.environ.get('BARE_WINDOW', '1280x720').split('x'))
window.set_default_size(width, height)
window.add(view)
window.show_all()
window.connect('destroy', Gtk.main_quit)

with open(library, encoding='utf-8') as handle:
    script = handle.read()
view.load_html(PAGE % (script, json.dumps(SETTINGS), json.dumps(streams)), 'file:///bench/')

reported = set()


CLOSE_S = os.environ.get('BARE_CLOSE_S')


def settle(n):
    view.evaluate_javascript('report(%d)' % n, -1, None, None, None, None, None)
    return GLib.SOURCE_REMOVE


def go_on(n):
    if n + 1 < len(streams):
        view.evaluate_javascript('next(%d)' % (n + 1), -1, None, None, None, None, None)
    else:
        Gtk.main_quit()


def closed(n):
    print('closed %d' % n, flush=True)
    go_on(n)
    return GLib.SOURCE_REMOVE


def settled(n):
    print('settled %d' % n, flush=True)
    if CLOSE_S is None:
        go_on(n)
    else:
        view.evaluate_javascript('close()', -1, None, None, None, None, None)
        GLib.timeout_add(int(float(CLOSE_S) * 1000), closed, n)


def on_title(*_):
    title = view.get_title() or ''
    parts = title.split(' ')
    if len(parts) == 4 and parts[0] == 'size':
        print(title, flush=True)
        settled(int(parts[1]))
        return
    if len(parts) != 3 or parts[0] != 'first' or parts[1] in reported:
        return
    reported.add(parts[1])
    print(title, flush=True)
    print('playing ' + parts[1], flush=True)
    GLib.timeout_add(int(float(seconds) * 1000), settle, int(parts[1]))


view.connect('notify::title', on_title)
GLib.timeout_add(120_000 * len(streams), Gtk.main_quit)
Gtk.main()
