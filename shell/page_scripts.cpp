#include <shell/page_scripts.h>

namespace shell {

std::string bridge_script(std::string const& token)
{
    // The token lives only in this closure; frames of other origins never get
    // this script, so they cannot make calls that pass the shell's check.
    std::string script = R"js((() => {
  const token = "@TOKEN@";
  const handlers = window.webkit && window.webkit.messageHandlers;
  const handler = handlers && handlers.shell;
  if (!handler) return;
  const post = handler.postMessage.bind(handler);
  const channels = new Map();
  let nextChannel = 1;

  class Channel {
    constructor(onMessage) {
      this.id = nextChannel++;
      channels.set(this.id, onMessage);
    }
    close() { channels.delete(this.id); }
    toJSON() { return { __shellChannel: this.id }; }
  }

  // Bytes travel as base64 text: typed arrays do not survive the message.
  const fromBase64 = Uint8Array.fromBase64
    ? (text) => Uint8Array.fromBase64(text)
    : (text) => { const s = atob(text); const out = new Uint8Array(s.length); for (let i = 0; i < s.length; i++) out[i] = s.charCodeAt(i); return out; };
  const toBase64 = Uint8Array.prototype.toBase64
    ? (bytes) => bytes.toBase64()
    : (bytes) => { let s = ''; for (let i = 0; i < bytes.length; i += 0x8000) s += String.fromCharCode.apply(null, bytes.subarray(i, i + 0x8000)); return btoa(s); };

  function settle(reply) {
    if (typeof reply !== 'string') throw 'invalid reply from the shell';
    const tag = reply[0];
    if (tag === 'o') return JSON.parse(reply.slice(1));
    if (tag === 'b') return fromBase64(reply.slice(1));
    throw reply.slice(1);
  }

  function invoke(command, args = {}, options = {}) {
    let message;
    if (args instanceof ArrayBuffer || ArrayBuffer.isView(args)) {
      const body = args instanceof ArrayBuffer ? new Uint8Array(args) : new Uint8Array(args.buffer, args.byteOffset, args.byteLength);
      const headers = {};
      for (const [k, v] of Object.entries(options.headers || {})) headers[k] = String(v);
      message = { t: token, c: JSON.stringify(String(command)), b: toBase64(body), h: JSON.stringify(headers) };
    } else {
      let text;
      try { text = JSON.stringify(args === undefined ? {} : args); } catch (e) { return Promise.reject(String(e)); }
      // One string is the cheapest message to carry: token, name, arguments.
      // The name travels as JSON text: escaped, it holds no newline, and a
      // lone surrogate reaches the shell as an escape it can mend.
      message = token + '\n' + JSON.stringify(String(command)) + '\n' + text;
    }
    return post(message).then(settle, (e) => { throw (e && e.message) ? e.message : String(e); });
  }

  const shell = Object.freeze({
    invoke,
    channel: (onMessage) => new Channel(onMessage),
  });
  Object.defineProperty(window, '__shell', { value: shell, writable: false, configurable: false, enumerable: false });
  Object.defineProperty(window, '__shell_deliver', {
    value: (id, value) => {
      const onMessage = channels.get(id);
      if (onMessage) {
        try { onMessage(value); } catch (e) { setTimeout(() => { throw e; }); }
      }
    },
    writable: false, configurable: false, enumerable: false,
  });
})();
)js";
    script.replace(script.find("@TOKEN@"), 7, token);
    return script;
}

std::string drag_marker_script()
{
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
