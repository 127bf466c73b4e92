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
  const queueTask = window.queueMicrotask.bind(window);
  const channels = new Map();
  let nextChannel = 1;
  const longText = 16384;
  const wellFormed = String.prototype.toWellFormed;

  class Channel {
    constructor(onMessage) {
      this.id = nextChannel++;
      channels.set(this.id, onMessage);
    }
    close() { channels.delete(this.id); }
    toJSON() { return { __shellChannel: this.id }; }
  }

  // Byte answers of script messages travel as base64 text.
  const fromBase64 = Uint8Array.fromBase64
    ? (text) => Uint8Array.fromBase64(text)
    : (text) => { const s = atob(text); const out = new Uint8Array(s.length); for (let i = 0; i < s.length; i++) out[i] = s.charCodeAt(i); return out; };

  // A long text comes in pieces, asked for one after another, so that the
  // calls made meanwhile are answered between them.
  async function pieces(named) {
    const colon = named.indexOf(':');
    const id = named.slice(0, colon);
    const count = Number(named.slice(colon + 1));
    const parts = [];
    for (let k = 0; k < count; k++) {
      const reply = await post(token + '\n-' + id + ':' + k);
      if (typeof reply !== 'string' || reply[0] !== 't') throw typeof reply === 'string' ? reply.slice(1) : 'invalid reply from the shell';
      parts.push(reply.slice(1));
    }
    return parts.join('');
  }

  function settle(reply) {
    if (typeof reply !== 'string') throw 'invalid reply from the shell';
    const tag = reply[0];
    if (tag === 't') return reply.slice(1);
    if (tag === 'm') return pieces(reply.slice(1));
    if (tag === 'o') return JSON.parse(reply.slice(1));
    if (tag === 'b') return fromBase64(reply.slice(1));
    throw reply.slice(1);
  }

  // Calls that carry bytes either way go as a request of the application's
  // own scheme: the body and the answer travel as they are, not as base64.
  const byteAnswers = new Set(['plugin:fs|read_file']);
  const fetchFromShell = window.fetch.bind(window);
  const asText = (e) => (typeof e === 'string' ? e : (e && e.message) ? e.message : String(e));
  async function viaScheme(command, body, named) {
    // Runs before the first await: calls queued earlier go first.
    postQueued();
    const headers = { 'X-Shell-Token': token, 'X-Shell-Command': encodeURIComponent(JSON.stringify(String(command))) };
    if (named) {
      headers['X-Shell-Body'] = 'bytes';
      headers['X-Shell-Headers'] = encodeURIComponent(JSON.stringify(named));
    }
    const response = await fetchFromShell('/__shell/call', { method: 'POST', body, headers, cache: 'no-store' });
    const kind = response.headers.get('X-Shell-Reply');
    if (kind === 'b') return new Uint8Array(await response.arrayBuffer());
    if (!kind) throw 'invalid reply from the shell';
    return settle(kind + await response.text());
  }

  // The start of a call's message depends only on its name: made once per
  // name (the page uses a few dozen), so a call only appends its arguments.
  const heads = new Map();
  const maxHeads = 1024;
  function head(name) {
    let known = heads.get(name);
    if (known === undefined) {
      // The name travels as JSON text: escaped, it holds no newline, and a
      // lone surrogate reaches the shell as an escape it can mend.
      // A call that goes alone carries the token too; most calls name
      // nothing, so their whole message is made once.
      known = { text: JSON.stringify(name) + '\n' };
      known.alone = token + '\n' + known.text;
      known.empty = known.text + '{}';
      known.aloneEmpty = known.alone + '{}';
      if (heads.size < maxHeads) heads.set(name, known);
    }
    return known;
  }
  const rethrowText = (e) => { throw asText(e); };
  const answer = (reply, resolve, reject) => {
    let value;
    try { value = settle(reply); } catch (e) { reject(asText(e)); return; }
    resolve(value);
  };
  const answerOnce = (sent, resolve, reject) => sent.then((reply) => answer(reply, resolve, reject), (e) => reject(asText(e)));

  // While one call travels alone, the calls made after it wait for the end
  // of their task and go as one message: thousands in flight cost two
  // messages, not one each, and a lone call goes at once, with no work to
  // end its task. Its answer cannot come within the task it was made in. The
  // answers of a message of several come back as a list in call order; a
  // call still running by then is asked for by its number ("w" and the
  // number) and answers when it ends.
  let alone = false;
  let queued = [];
  let due = false;
  function postQueued() {
    const calls = queued;
    if (calls.length === 0) return;
    queued = [];
    if (calls.length === 3) {
      answerOnce(post(token + '\n' + calls[0]), calls[1], calls[2]);
      return;
    }
    let text = token + '\n*';
    for (let i = 0; i < calls.length; i += 3) text += '\n' + calls[i];
    post(text).then((replies) => {
      for (let i = 0, k = 0; i < calls.length; i += 3, k++) {
        // A refused message answers for every call with one text.
        const reply = Array.isArray(replies) ? replies[k] : replies;
        if (typeof reply === 'string' && reply[0] === 'w')
          answerOnce(post(token + '\n+' + reply.slice(1)), calls[i + 1], calls[i + 2]);
        else
          answer(reply, calls[i + 1], calls[i + 2]);
      }
    }, (e) => {
      for (let i = 0; i < calls.length; i += 3) calls[i + 2](asText(e));
    });
  }
  function endTask() {
    due = false;
    postQueued();
  }
  const arrived = (reply) => { alone = false; return settle(reply); };
  const failed = (e) => { alone = false; throw asText(e); };
  // `args` null: the call names nothing.
  function send(known, args) {
    if (!alone && queued.length === 0) {
      alone = true;
      return post(args === null ? known.aloneEmpty : known.alone + args).then(arrived, failed);
    }
    if (!due) {
      due = true;
      queueTask(endTask);
    }
    const call = args === null ? known.empty : known.text + args;
    return new Promise((resolve, reject) => { queued.push(call, resolve, reject); });
  }
  // A message of another form keeps its place behind the calls queued.
  function sendApart(message) {
    postQueued();
    return post(message).then(settle, rethrowText);
  }

  function invoke(command, args = {}, options = {}) {
    if (args instanceof ArrayBuffer || ArrayBuffer.isView(args)) {
      const body = args instanceof ArrayBuffer ? new Uint8Array(args) : new Uint8Array(args.buffer, args.byteOffset, args.byteLength);
      const named = {};
      for (const [k, v] of Object.entries(options.headers || {})) named[k] = String(v);
      return viaScheme(command, body, named).catch((e) => { throw asText(e); });
    }
    if (byteAnswers.has(String(command))) {
      let text;
      try { text = JSON.stringify(args === undefined ? {} : args); } catch (e) { return Promise.reject(String(e)); }
      return viaScheme(command, text, null).catch((e) => { throw asText(e); });
    }
    const name = String(command);
    let value = args === undefined ? {} : args;
    const plain = value !== null && typeof value === 'object' && Object.getPrototypeOf(value) === Object.prototype;
    const keys = plain ? Object.keys(value) : null;
    if (keys !== null && keys.length === 0 && typeof value.toJSON !== 'function')
      return send(head(name), null);
    const texts = [];
    // Long texts travel beside the JSON text, as they are: escaping and
    // parsing them would cost more than carrying them. Made well-formed
    // here, as JSON text would mend a lone surrogate.
    if (wellFormed && keys !== null) {
      for (const key of keys) {
        const item = value[key];
        if (typeof item !== 'string' || item.length < longText) continue;
        if (texts.length === 0) value = { ...value };
        value[key] = { __shellText: texts.length };
        texts.push(wellFormed.call(item));
      }
    }
    let text;
    try { text = JSON.stringify(value); } catch (e) { return Promise.reject(String(e)); }
    if (texts.length) return sendApart({ t: token, c: JSON.stringify(name), a: text, s: texts });
    // One string is the cheapest message to carry: name and arguments.
    return send(head(name), text);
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
