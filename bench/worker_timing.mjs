// A page script that times the cache worker's messages into `records`: a
// "load" posted with a file's text follows that file's read, a "text" answer
// comes before its write. The worker is made before the script runs, so its
// messages are taken on the prototype and its handler wrapped on the first
// message sent.
export const TIME_WORKER = (records) => `{
    const post = Worker.prototype.postMessage;
    const described = (request) => request ? request.kind + ' ' + (request.file ?? '') + (typeof request.text === 'string' ? ' (' + request.text.length + ' chars)' : '') : 'message';
    Worker.prototype.postMessage = function (message, ...rest) {
      if (!this.__timed && typeof this.onmessage === 'function') {
        this.__timed = true;
        const handler = this.onmessage;
        this.onmessage = (event) => {
          const t0 = performance.now();
          handler.call(this, event);
          const reply = event.data && event.data.reply;
          const what = reply ? reply.kind + (typeof reply.text === 'string' ? ' (' + reply.text.length + ' chars)' : '') : 'reply';
          ${records}.push({ kind: 'worker answer', what, t0, t1: performance.now() });
        };
      }
      const t0 = performance.now();
      const result = post.call(this, message, ...rest);
      ${records}.push({ kind: 'worker post', what: described(message && message.request), t0, t1: performance.now() });
      return result;
    };
  }`
