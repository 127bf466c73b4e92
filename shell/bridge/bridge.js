// The page's side of the bridge: `window.__shell`. The build puts this file
// into the page script after `wire`, the constants of shell/bridge/wire.h,
// and calls it with the run's token (embed_script.cmake); the grammar is in
// shell/bridge-wire.md.
function installBridge(window, token, wire) {
  const handlers = window.webkit && window.webkit.messageHandlers;
  const handler = handlers && handlers[wire.handler_name];
  if (!handler) return;
  // What holds the token is made with no prototype, and what it is handed
  // to is taken here, before any page script runs: nothing a page defines
  // later (a setter or getter on Object.prototype, a replaced Map method)
  // gets to see it.
  const post = handler.postMessage.bind(handler);
  const queueTask = window.queueMicrotask.bind(window);
  const channels = new Map();
  let nextChannel = 1;
  const longText = 16384;
  const wellFormed = String.prototype.toWellFormed;
  const tokenLine = token + wire.line_break;

  class Channel {
    constructor(onMessage) {
      this.id = nextChannel++;
      channels.set(this.id, onMessage);
    }
    close() { channels.delete(this.id); }
    toJSON() { return { [wire.channel_key]: this.id }; }
  }

  // Byte answers of script messages travel as base64 text.
  const fromBase64 = Uint8Array.fromBase64
    ? (text) => Uint8Array.fromBase64(text)
    : (text) => { const s = atob(text); const out = new Uint8Array(s.length); for (let i = 0; i < s.length; i++) out[i] = s.charCodeAt(i); return out; };

  // Pieces of a long text on their way at once, either way: the next one
  // travels while the other side takes one, where one at a time cost a
  // round trip each (a 1 MiB write and read, ten). A call made meanwhile
  // waits behind no more than these.
  const piecesAhead = 2;
  // A text of a few pieces goes, or is asked for, all at once: two ahead cost
  // a 1 MiB write and read several round trips each way, where one message
  // costs one. A call made meanwhile waits behind no more than about a 1 MiB
  // message would hold it: 4 pieces sent (of 256 Ki UTF-16 units, posted in
  // one task), 8 answered (of 256 KiB, each its own task).
  const fewSent = 4;
  const fewAnswered = 8;
  const ahead = (count, few) => (count <= few ? count : piecesAhead);

  // A long text comes in pieces, asked for a few at a time, so that the
  // calls made meanwhile are answered between them.
  // `onPiece`: each piece is handed to it as it comes, and nothing is joined.
  async function pieces(named, onPiece) {
    const separator = named.indexOf(wire.number_separator);
    const id = named.slice(0, separator);
    const count = Number(named.slice(separator + 1));
    const asked = [];
    let next = 0;
    const ask = () => { asked.push(post(token + wire.piece_mark + id + wire.number_separator + next++)); };
    while (next < count && asked.length < ahead(count, fewAnswered)) ask();
    // Joined by concatenation, which the engine keeps as a rope: copied
    // into one text by its first reader, not here, where a 16 MiB join held
    // the page's thread for some 60 ms.
    let text = '';
    for (let k = 0; k < count; k++) {
      const reply = await asked.shift();
      if (typeof reply !== 'string' || reply[0] !== wire.tag_text) throw typeof reply === 'string' ? reply.slice(1) : 'invalid reply from the shell';
      if (next < count) ask();
      if (onPiece) onPiece(reply.slice(1));
      else text += reply.slice(1);
    }
    return onPiece ? null : text;
  }

  function settle(reply, onPiece) {
    if (typeof reply !== 'string') throw 'invalid reply from the shell';
    const tag = reply[0];
    if (tag === wire.tag_text) return reply.slice(1);
    if (tag === wire.tag_pieces) return pieces(reply.slice(1), onPiece);
    if (tag === wire.tag_json) return JSON.parse(reply.slice(1));
    if (tag === wire.tag_bytes) return fromBase64(reply.slice(1));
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
    const headers = { __proto__: null, [wire.header_token]: token, [wire.header_command]: encodeURIComponent(JSON.stringify(String(command))) };
    if (named) {
      headers[wire.header_body] = wire.body_bytes;
      headers[wire.header_named] = encodeURIComponent(JSON.stringify(named));
    }
    const response = await fetchFromShell(wire.call_path, { __proto__: null, method: 'POST', body, headers, cache: 'no-store' });
    const kind = response.headers.get(wire.header_reply);
    if (kind === wire.tag_bytes) return new Uint8Array(await response.arrayBuffer());
    if (!kind) throw 'invalid reply from the shell';
    return settle(kind + await response.text());
  }

  // The start of a call's message depends only on its name: made once per
  // name (the page uses a few dozen), so a call only appends its arguments.
  const heads = new Map();
  const knownHead = Map.prototype.get.bind(heads);
  const keepHead = Map.prototype.set.bind(heads);
  let headCount = 0;
  const maxHeads = 1024;
  function head(name) {
    let known = knownHead(name);
    if (known === undefined) {
      // The name travels as JSON text: escaped, it holds no newline, and a
      // lone surrogate reaches the shell as an escape it can mend.
      // A call that goes alone carries the token too; most calls name
      // nothing, so their whole message is made once.
      const text = JSON.stringify(name) + wire.line_break;
      const alone = tokenLine + text;
      known = { __proto__: null, text, alone, empty: text + '{}', aloneEmpty: alone + '{}' };
      if (headCount < maxHeads) {
        keepHead(name, known);
        headCount++;
      }
    }
    return known;
  }
  const rethrowText = (e) => { throw asText(e); };
  const answer = (reply, call) => {
    let value;
    try { value = settle(reply); } catch (e) { call.reject(asText(e)); return; }
    call.resolve(value);
  };
  const answerOnce = (sent, call) => sent.then((reply) => answer(reply, call), (e) => call.reject(asText(e)));

  // While one call travels alone, the calls made after it wait for the end
  // of their task and go as one message: thousands in flight cost two
  // messages, not one each, and a lone call goes at once, with no work to
  // end its task. Its answer cannot come within the task it was made in. The
  // answers of a message of several come back as a list in call order; a
  // call still running by then is asked for by its number ("w" and the
  // number) and answers when it ends.
  let alone = false;
  let queued = []; // { text, resolve, reject }, in call order
  let due = false;
  function postQueued() {
    const calls = queued;
    if (calls.length === 0) return;
    queued = [];
    if (calls.length === 1) {
      answerOnce(post(tokenLine + calls[0].text), calls[0]);
      return;
    }
    let text = token + wire.batch_mark;
    for (const call of calls) text += wire.line_break + call.text;
    post(text).then((replies) => {
      calls.forEach((call, k) => {
        // A refused message answers for every call with one text.
        const reply = Array.isArray(replies) ? replies[k] : replies;
        if (typeof reply === 'string' && reply[0] === wire.tag_late)
          answerOnce(post(token + wire.late_mark + reply.slice(1)), call);
        else
          answer(reply, call);
      });
    }, (e) => {
      for (const call of calls) call.reject(asText(e));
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
    const text = args === null ? known.empty : known.text + args;
    return new Promise((resolve, reject) => { queued.push({ text, resolve, reject }); });
  }
  // A message of another form keeps its place behind the calls queued.
  function sendApart(message) {
    postQueued();
    return post(message).then(settle, rethrowText);
  }

  // Long texts longer than a piece go after their call, in pieces: a message
  // is copied whole on the page's thread and again on the window's, so one of
  // 16 MiB held both while the calls made meanwhile waited. The call's own
  // message goes in its place and answers for the call; its pieces follow,
  // `piecesAhead` of them not yet taken, the calls made meanwhile between them.
  // In UTF-16 units. A piece of 1 Mi units held the page's thread 10-30 ms
  // and the round trip 25-50 ms on a busy machine; 256 Ki, a quarter of that.
  // The page cuts a long text of its own by this same rule (pieceLength and
  // pieceEnds are copied in frontend/src/bindings/textPieces.ts; they change
  // together) and hands it over in pieces, which go as they are.
  const pieceLength = 1 << 18;
  const pieceTaken = wire.tag_json + 'null';
  let nextPieced = 1;
  const isHigh = (unit) => unit >= 0xd800 && unit <= 0xdbff;
  // Where the pieces of a well-formed text end: never inside a pair.
  function pieceEnds(text) {
    const ends = [];
    for (let at = 0; at < text.length;) {
      let end = Math.min(text.length, at + pieceLength);
      if (end < text.length && isHigh(text.charCodeAt(end - 1))) end--;
      ends.push(end);
      at = end;
    }
    return ends;
  }
  // A text handed over as the list of its pieces: those pieces, made
  // well-formed each, when every one fits a piece and none but the last ends
  // on a pair's first half (so mending each alone mends the text as a
  // whole); otherwise, or for a text that is not long, the text joined.
  function givenText(list) {
    let length = 0;
    let fits = true;
    for (let k = 0; k < list.length; k++) {
      const piece = list[k];
      if (typeof piece !== 'string') return null;
      length += piece.length;
      if (piece.length === 0 || piece.length > pieceLength || (k < list.length - 1 && isHigh(piece.charCodeAt(piece.length - 1)))) fits = false;
    }
    if (!fits || length < longText || !wellFormed) return list.join('');
    const pieces = [];
    for (const piece of list) pieces.push(wellFormed.call(piece));
    return pieces;
  }
  // `texts`: each a text, cut at `ends[k]` as its pieces go, or the list of
  // its pieces from givenText (`ends[k]` null), which go as they are.
  async function sendPieces(id, texts, ends, count) {
    const sent = [];
    const most = ahead(count, fewSent);
    let index = 0;
    for (let k = 0; k < texts.length; k++) {
      const text = texts[k];
      const cuts = ends[k];
      const pieces = cuts === null ? text.length : cuts.length;
      for (let j = 0; j < pieces; j++) {
        // A refused piece ends the call; its own answer says why.
        if (sent.length === most && await sent.shift() !== pieceTaken) return;
        const head = token + wire.text_piece_mark + id + wire.number_separator + index++ + wire.line_break;
        sent.push(post(head + (cuts === null ? text[j] : text.slice(j === 0 ? 0 : cuts[j - 1], cuts[j]))));
      }
    }
    for (const piece of sent) {
      if (await piece !== pieceTaken) return;
    }
  }
  function sendPieced(name, text, texts) {
    postQueued();
    piecedOpen++;
    const id = nextPieced++;
    const ends = texts.map((item) => (typeof item === 'string' ? pieceEnds(item) : null));
    const counts = texts.map((item, k) => (ends[k] === null ? item.length : ends[k].length));
    const answer = post(token + wire.pieced_mark + id + wire.number_separator + counts.join(wire.count_separator) + wire.line_break + JSON.stringify(name) + wire.line_break + text);
    // The shell gives the place up once it took the last piece or refused one.
    sendPieces(id, texts, ends, counts.reduce((sum, n) => sum + n, 0)).then(placeFreed, placeFreed);
    return answer.then(settle, rethrowText);
  }

  // The shell keeps at most this many calls open while their pieces come,
  // and refuses one more (its bound for any sender). The page's call past it
  // waits here for a place instead, and every call made after it waits
  // behind it, so a read still comes after the write before it.
  const maxPieced = 64;
  let piecedOpen = 0;
  const held = []; // { pieced, run }, in call order
  function inTurn(pieced, run) {
    if (held.length === 0 && !(pieced && piecedOpen >= maxPieced)) return run();
    return new Promise((resolve, reject) => { held.push({ __proto__: null, pieced, run: () => run().then(resolve, reject) }); });
  }
  function placeFreed() {
    piecedOpen--;
    while (held.length !== 0 && !(held[0].pieced && piecedOpen >= maxPieced)) held.shift().run();
  }

  // A call whose long answer goes to `onPiece` piece by piece (a cache file's
  // text for the worker, so the page never holds or copies it whole); it
  // goes alone, in its place behind the calls queued before it.
  function sendForPieces(name, text, onPiece) {
    postQueued();
    return post(tokenLine + head(name).text + text).then((reply) => settle(reply, onPiece), rethrowText);
  }

  function invoke(command, args = {}, options = {}) {
    if (args instanceof ArrayBuffer || ArrayBuffer.isView(args)) {
      const body = args instanceof ArrayBuffer ? new Uint8Array(args) : new Uint8Array(args.buffer, args.byteOffset, args.byteLength);
      const named = {};
      for (const [k, v] of Object.entries(options.headers || {})) named[k] = String(v);
      return inTurn(false, () => viaScheme(command, body, named).catch((e) => { throw asText(e); }));
    }
    if (byteAnswers.has(String(command))) {
      let text;
      try { text = JSON.stringify(args === undefined ? {} : args); } catch (e) { return Promise.reject(String(e)); }
      return inTurn(false, () => viaScheme(command, text, null).catch((e) => { throw asText(e); }));
    }
    const name = String(command);
    let value = args === undefined ? {} : args;
    const plain = value !== null && typeof value === 'object' && Object.getPrototypeOf(value) === Object.prototype;
    const keys = plain ? Object.keys(value) : null;
    if (keys !== null && keys.length === 0 && typeof value.toJSON !== 'function')
      return held.length === 0 ? send(head(name), null) : inTurn(false, () => send(head(name), null));
    const texts = [];
    let copied = false;
    const own = () => { if (!copied) { value = { ...value }; copied = true; } };
    // Named arguments that hold a long text as the list of its pieces: those
    // pieces travel as they are; a list givenText joined goes as a text.
    const given = new Map();
    if (keys !== null && Array.isArray(options.inPieces)) {
      for (const key of options.inPieces) {
        if (!Object.hasOwn(value, key) || !Array.isArray(value[key]) || given.has(key)) continue;
        const text = givenText(value[key]);
        if (text === null) continue;
        own();
        if (typeof text === 'string') value[key] = text;
        else given.set(key, text);
      }
    }
    // Long texts travel beside the JSON text, as they are: escaping and
    // parsing them would cost more than carrying them. Made well-formed
    // here, as JSON text would mend a lone surrogate.
    if (wellFormed && keys !== null) {
      for (const key of keys) {
        const item = value[key];
        const pieces = given.get(key);
        if (pieces === undefined && (typeof item !== 'string' || item.length < longText)) continue;
        own();
        value[key] = { [wire.long_text_key]: texts.length };
        texts.push(pieces === undefined ? wellFormed.call(item) : pieces);
      }
    }
    let text;
    try { text = JSON.stringify(value); } catch (e) { return Promise.reject(String(e)); }
    if (typeof options.pieces === 'function' && !texts.length) {
      const onPiece = options.pieces;
      return inTurn(false, () => sendForPieces(name, text, onPiece));
    }
    if (texts.length) {
      const length = (item) => (typeof item === 'string' ? item.length : item.reduce((sum, piece) => sum + piece.length, 0));
      if (texts.reduce((sum, item) => sum + length(item), 0) > pieceLength) return inTurn(true, () => sendPieced(name, text, texts));
      // Short enough to go beside the JSON text, as one text each.
      for (let k = 0; k < texts.length; k++) if (typeof texts[k] !== 'string') texts[k] = texts[k].join('');
      return inTurn(false, () => sendApart({ __proto__: null, [wire.field_token]: token, [wire.field_command]: JSON.stringify(name), [wire.field_args]: text, [wire.field_texts]: texts }));
    }
    // One string is the cheapest message to carry: name and arguments.
    return held.length === 0 ? send(head(name), text) : inTurn(false, () => send(head(name), text));
  }

  const shell = Object.freeze({
    invoke,
    channel: (onMessage) => new Channel(onMessage),
  });
  Object.defineProperty(window, '__shell', { value: shell, writable: false, configurable: false, enumerable: false });
  Object.defineProperty(window, wire.deliver_function, {
    value: (id, value) => {
      const onMessage = channels.get(id);
      if (onMessage) {
        try { onMessage(value); } catch (e) { setTimeout(() => { throw e; }); }
      }
    },
    writable: false, configurable: false, enumerable: false,
  });
}
