/*
 * Two document-start scripts as raw strings; each runs once, adds one listener, and turns a
 * qualifying mouse event into a plugin call through window.__shell.invoke, dropping any rejection.
 */
#include <shell/page_scripts.h>

namespace shell {

std::string drag_marker_script()
{
    // Any marker value but "false", an empty one included, marks a region; the press is stopped so
    // the page never acts on it.
    return R"js((() => {
  document.addEventListener('mousedown', (event) => {
    const target = event.target;
    if (!(target instanceof Element)) return;
    const marker = target.getAttribute('data-shell-drag-region');
    if (marker === null || marker === 'false') return;
    if (event.button !== 0 || (event.detail !== 1 && event.detail !== 2)) return;
    event.preventDefault();
    event.stopImmediatePropagation();
    const operation = event.detail === 2 ? 'internal_toggle_maximize' : 'start_dragging';
    window.__shell.invoke('plugin:window|' + operation, {}).catch(() => {});
  });
})();
)js";
}

std::string link_hand_off_script()
{
    // A link counts only when it has target _blank or Ctrl or Shift is held, it points to another
    // origin, and it uses one of four schemes; anything else keeps its default.
    return R"js((() => {
  window.addEventListener('click', (event) => {
    if (event.defaultPrevented || event.button !== 0 || event.metaKey || event.altKey) return;
    const anchor = event.composedPath().find((node) => node && node.nodeName === 'A');
    if (!anchor || !anchor.href) return;
    if (anchor.target !== '_blank' && !event.ctrlKey && !event.shiftKey) return;
    let url;
    try { url = new URL(anchor.href); } catch (e) { return; }
    if (url.origin === window.location.origin) return;
    if (!['http:', 'https:', 'mailto:', 'tel:'].includes(url.protocol)) return;
    event.preventDefault();
    window.__shell.invoke('plugin:opener|open_url', { url: url.href }).catch(() => {});
  });
})();
)js";
}

}
