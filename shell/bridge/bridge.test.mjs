// The bridge's page script as the build made it, in a stand-in page whose
// script-message handler records what the script sends and answers as the
// test says: the wire it speaks, the batching of calls and how answers settle.
import { describe, test } from 'node:test'
import assert from 'node:assert/strict'
import { readFileSync } from 'node:fs'
import { isDeepStrictEqual } from 'node:util'
import vm from 'node:vm'

const scriptPath = process.env.VELMORA_BRIDGE_SCRIPT
if (!scriptPath) throw new Error('VELMORA_BRIDGE_SCRIPT names the built page script (ctest sets it)')
const TOKEN = '0123456789abcdef0123456789abcdef0123456789abcdef'
const source = readFileSync(scriptPath, 'utf8').replace('@TOKEN@', TOKEN)

// The longest piece of a long text the script sends, in UTF-16 units.
const PIECE = 1 << 18

// Lets every queued microtask and the script's task end run.
const flush = () => new Promise((resolve) => setImmediate(resolve))

function page({ handler = true, fetch } = {}) {
  const posted = [] // { message, resolve, reject }, in the order sent
  const log = []
  const window = {
    queueMicrotask,
    fetch: async (url, init) => {
      log.push('fetch')
      return fetch(url, init)
    },
  }
  if (handler) {
    window.webkit = {
      messageHandlers: {
        shell: {
          postMessage: (message) => new Promise((resolve, reject) => {
            log.push('post')
            posted.push({ message, resolve, reject })
          }),
        },
      },
    }
  }
  new Function('window', source)(window)
  return { window, shell: window.__shell, posted, log }
}

// A promise's outcome as data, so a table can say which it should be.
const outcome = (promise) => promise.then((value) => ['ok', value], (error) => ['error', error])

describe('a call that goes alone', () => {
  const rows = [
    { what: 'no arguments', call: ['plugin:app|version'], sent: `${TOKEN}\n"plugin:app|version"\n{}`, reply: 't2.4.0', settles: ['ok', '2.4.0'] },
    { what: 'named arguments', call: ['read_json', { filename: 'a.json' }], sent: `${TOKEN}\n"read_json"\n{"filename":"a.json"}`, reply: 'o{"x":[1]}', settles: ['ok', { x: [1] }] },
    { what: 'a name with a newline travels escaped', call: ['a\nb'], sent: `${TOKEN}\n"a\\nb"\n{}`, reply: 'onull', settles: ['ok', null] },
    { what: 'a byte answer', call: ['bytes'], sent: `${TOKEN}\n"bytes"\n{}`, reply: 'bAAH/', settles: ['ok', new Uint8Array([0, 1, 255])] },
    { what: 'an error answer', call: ['read_json', { filename: 'x' }], sent: `${TOKEN}\n"read_json"\n{"filename":"x"}`, reply: 'enot found', settles: ['error', 'not found'] },
    { what: 'an answer that is no text', call: ['odd'], sent: `${TOKEN}\n"odd"\n{}`, reply: 42, settles: ['error', 'invalid reply from the shell'] },
    { what: 'a message the handler fails', call: ['gone'], sent: `${TOKEN}\n"gone"\n{}`, fails: new Error('the page went away'), settles: ['error', 'the page went away'] },
  ]
  for (const row of rows) {
    test(row.what, async () => {
      const { shell, posted } = page()
      const result = outcome(shell.invoke(...row.call))
      assert.equal(posted.length, 1, 'sent at once, in the task that called')
      assert.equal(posted[0].message, row.sent)
      if (row.fails) posted[0].reject(row.fails)
      else posted[0].resolve(row.reply)
      const settled = await result
      if (settled[1] instanceof Uint8Array) settled[1] = new Uint8Array(settled[1])
      assert.deepEqual(settled, row.settles)
    })
  }
})

describe('calls made while one travels', () => {
  test('go as one batch when their task ends and settle in call order, a late one when asked for', async () => {
    const { shell, posted } = page()
    const first = outcome(shell.invoke('first'))
    const batched = [outcome(shell.invoke('a')), outcome(shell.invoke('b', { k: 1 })), outcome(shell.invoke('c'))]
    assert.equal(posted.length, 1, 'the others wait for the end of their task')
    await flush()
    assert.equal(posted.length, 2)
    assert.equal(posted[1].message, `${TOKEN}\n*\n"a"\n{}\n"b"\n{"k":1}\n"c"\n{}`)
    posted[1].resolve(['o1', 'eno', 'w7'])
    await flush()
    assert.equal(posted.length, 3, 'the late one is asked for by its number')
    assert.equal(posted[2].message, `${TOKEN}\n+7`)
    posted[2].resolve('o3')
    posted[0].resolve('tdone')
    assert.deepEqual(await Promise.all(batched), [['ok', 1], ['error', 'no'], ['ok', 3]])
    assert.deepEqual(await first, ['ok', 'done'])
  })

  test('one call queued alone goes as a call, not as a batch of one', async () => {
    const { shell, posted } = page()
    shell.invoke('first')
    const queued = outcome(shell.invoke('read_json', { filename: 'q' }))
    await flush()
    assert.equal(posted[1].message, `${TOKEN}\n"read_json"\n{"filename":"q"}`)
    posted[1].resolve('o"q"')
    assert.deepEqual(await queued, ['ok', 'q'])
  })

  const refusals = [
    { what: 'a batch refused whole answers every call with its one text', settle: (sent) => sent.resolve('eIPC call refused: not from the application\'s page'), text: 'IPC call refused: not from the application\'s page' },
    { what: 'a batch the handler fails fails every call', settle: (sent) => sent.reject(new Error('the page went away')), text: 'the page went away' },
  ]
  for (const row of refusals) {
    test(row.what, async () => {
      const { shell, posted } = page()
      shell.invoke('first')
      const batched = [outcome(shell.invoke('a')), outcome(shell.invoke('b'))]
      await flush()
      row.settle(posted[1])
      assert.deepEqual(await Promise.all(batched), [['error', row.text], ['error', row.text]])
    })
  }
})

describe('a long answer', () => {
  test('is taken in pieces, two asked for ahead, joined in order', async () => {
    const { shell, posted } = page()
    const result = outcome(shell.invoke('read_json', { filename: 'big' }))
    posted[0].resolve('m4:9')
    await flush()
    assert.deepEqual(posted.slice(1).map(({ message }) => message), [`${TOKEN}\n-4:0`, `${TOKEN}\n-4:1`], 'two pieces on their way')
    // Answered out of order: the text still joins in order, and the next are asked for once the first is in.
    posted[2].resolve('tb')
    await flush()
    assert.equal(posted.length, 3)
    posted[1].resolve('ta')
    await flush()
    assert.deepEqual(posted.slice(3).map(({ message }) => message), [`${TOKEN}\n-4:2`, `${TOKEN}\n-4:3`])
    for (let k = 3; k <= 9; k++) {
      posted[k].resolve('t' + 'abcdefghi'[k - 1])
      await flush()
    }
    assert.deepEqual(await result, ['ok', 'abcdefghi'])
    assert.equal(posted.length, 10)
  })

  test('of a few pieces is asked for all at once', async () => {
    for (const [count, asked] of [[8, 8], [9, 2]]) {
      const { shell, posted } = page()
      shell.invoke('read_json', { filename: 'big' })
      posted[0].resolve(`m4:${count}`)
      await flush()
      assert.equal(posted.length - 1, asked, `${count} pieces`)
    }
  })

  test('goes piece by piece, in order and unjoined, to the call\'s taker, which queued calls go before; a short one comes whole', async () => {
    const { shell, posted } = page()
    shell.invoke('first')
    shell.invoke('queued')
    const got = []
    const result = outcome(shell.invoke('read_json', { filename: 'big' }, { pieces: (piece) => got.push(piece) }))
    assert.deepEqual(posted.map(({ message }) => message.slice(TOKEN.length)), ['\n"first"\n{}', '\n"queued"\n{}', '\n"read_json"\n{"filename":"big"}'])
    posted[2].resolve('m4:3')
    await flush()
    posted[4].resolve('tc')
    posted[3].resolve('tab')
    await flush()
    posted.at(-1).resolve('td')
    assert.deepEqual(await result, ['ok', null])
    assert.deepEqual(got, ['ab', 'c', 'd'])
    const short = outcome(shell.invoke('read_json', { filename: 'small' }, { pieces: (piece) => got.push(piece) }))
    posted.at(-1).resolve('t[1]')
    assert.deepEqual(await short, ['ok', '[1]'])
    assert.equal(got.length, 3)
  })

  test('fails with the text of a piece that is not there', async () => {
    const { shell, posted } = page()
    const result = outcome(shell.invoke('read_json', { filename: 'big' }))
    posted[0].resolve('m4:2')
    await flush()
    posted[1].resolve('ethe call ended without an answer')
    assert.deepEqual(await result, ['error', 'the call ended without an answer'])
  })
})

describe('arguments', () => {
  test('a long text travels beside the JSON text, well-formed; a shorter one inside it', async () => {
    const { shell, posted } = page()
    const long = 'x'.repeat(16383) + '\ud800'
    const args = { filename: 'f', data: long, note: 'y'.repeat(16383) }
    const result = outcome(shell.invoke('write_json', args))
    assert.deepEqual({ ...posted[0].message }, {
      t: TOKEN,
      c: '"write_json"',
      a: `{"filename":"f","data":{"__shellText":0},"note":"${'y'.repeat(16383)}"}`,
      s: ['x'.repeat(16383) + '\ufffd'],
    })
    assert.equal(args.data, long, "the caller's object stays as it was")
    posted[0].resolve('onull')
    assert.deepEqual(await result, ['ok', null])
  })

  test('long texts of a piece or less together go beside the JSON text, longer ones in pieces', () => {
    for (const [sizes, pieced] of [[[PIECE], false], [[PIECE / 2, PIECE / 2], false], [[PIECE + 1], true], [[PIECE / 2, PIECE / 2 + 1], true]]) {
      const { shell, posted } = page()
      const args = Object.fromEntries(sizes.map((size, k) => [`t${k}`, 'x'.repeat(size)]))
      shell.invoke('write_json', args)
      assert.equal(typeof posted[0].message === 'string', pieced, `${sizes}`)
    }
  })

  test('a channel passes as its number and takes the messages sent to it until closed', async () => {
    const { window, shell, posted } = page()
    const got = []
    const channel = shell.channel((message) => got.push(message))
    shell.invoke('plugin:event|listen', { event: 'e', handler: channel })
    assert.equal(posted[0].message, `${TOKEN}\n"plugin:event|listen"\n{"event":"e","handler":{"__shellChannel":${channel.id}}}`)
    window.__shell_deliver(channel.id, { payload: 1 })
    window.__shell_deliver(channel.id + 1, { payload: 'elsewhere' })
    channel.close()
    window.__shell_deliver(channel.id, { payload: 2 })
    assert.deepEqual(got, [{ payload: 1 }])
  })

  test('arguments JSON cannot hold reject the call with the error text', async () => {
    const { shell, posted } = page()
    const cyclic = {}
    cyclic.self = cyclic
    const [kind, text] = await outcome(shell.invoke('write_json', cyclic))
    assert.equal(kind, 'error')
    assert.match(text, /circular/i)
    assert.equal(posted.length, 0)
  })
})

describe('long texts in pieces', () => {
  const taken = 'onull'

  test('follow their call in order, two not yet taken at a time, the calls made meanwhile between them', async () => {
    const { shell, posted } = page()
    const data = 'a'.repeat(PIECE) + 'b'.repeat(PIECE) + 'x'.repeat(2 * PIECE) + 'c'.repeat(5)
    const result = outcome(shell.invoke('write_json', { filename: 'f', data }))
    assert.equal(posted[0].message, `${TOKEN}\n>1:5\n"write_json"\n{"filename":"f","data":{"__shellText":0}}`, 'the call in its place')
    assert.equal(posted[1].message, `${TOKEN}\n=1:0\n${'a'.repeat(PIECE)}`)
    await flush()
    assert.equal(posted[2].message, `${TOKEN}\n=1:1\n${'b'.repeat(PIECE)}`)
    assert.equal(posted.length, 3, 'two pieces on their way')
    const ping = outcome(shell.invoke('plugin:app|version'))
    assert.equal(posted[3].message, `${TOKEN}\n"plugin:app|version"\n{}`, 'a call made meanwhile goes at once')
    posted[3].resolve('t2.4.0')
    assert.deepEqual(await ping, ['ok', '2.4.0'], 'and is answered before the pieces are all in')
    posted[2].resolve(taken)
    await flush()
    assert.equal(posted.length, 4, 'the third waits for the first to be taken')
    posted[1].resolve(taken)
    await flush()
    assert.deepEqual(posted.slice(4).map(({ message }) => message.slice(TOKEN.length, TOKEN.length + 6)), ['\n=1:2\n', '\n=1:3\n'], 'then the two after it')
    posted[4].resolve(taken)
    await flush()
    assert.equal(posted.at(-1).message, `${TOKEN}\n=1:4\nccccc`)
    posted[5].resolve(taken)
    posted.at(-1).resolve(taken)
    await flush()
    assert.equal(posted.length, 7, 'nothing after the last piece')
    posted[0].resolve('onull')
    assert.deepEqual(await result, ['ok', null], "the call's own message answers it")
  })

  test('never cut a pair of surrogates, and the pieces of several texts are numbered on', async () => {
    const { shell, posted } = page()
    const paired = 'x'.repeat(PIECE - 1) + '\ud83d\ude00y'
    const other = 'z'.repeat(PIECE + 1)
    shell.invoke('write_json', { one: paired, two: other, small: 's' })
    assert.equal(posted[0].message, `${TOKEN}\n>1:2,2\n"write_json"\n{"one":{"__shellText":0},"two":{"__shellText":1},"small":"s"}`)
    const expected = ['x'.repeat(PIECE - 1), '\ud83d\ude00y', 'z'.repeat(PIECE), 'z']
    for (const [index, piece] of expected.entries()) {
      await flush()
      assert.equal(posted[1 + index].message, `${TOKEN}\n=1:${index}\n${piece}`, `piece ${index}`)
      posted[1 + index].resolve(taken)
    }
    // Each call has its number.
    shell.invoke('write_json', { data: other })
    assert.match(posted.filter(({ message }) => message.startsWith(`${TOKEN}\n>`)).at(-1).message, new RegExp(`^${TOKEN}\n>2:2\n`))
  })

  // What a call sends, every piece taken as it comes; object messages as plain records.
  async function wire(args, options) {
    const { shell, posted } = page()
    const result = shell.invoke('write_json', args, options)
    for (let k = 0; k < posted.length; k++) {
      await flush()
      posted[k].resolve(taken)
    }
    await result
    return posted.map(({ message }) => (typeof message === 'string' ? message : { ...message }))
  }
  // Pieces of `size` units, a pair never cut when `pairs` holds.
  const cut = (text, size = PIECE, pairs = true) => {
    const pieces = []
    for (let at = 0; at < text.length;) {
      let end = Math.min(text.length, at + size)
      const unit = text.charCodeAt(end - 1)
      if (pairs && end < text.length && unit >= 0xd800 && unit <= 0xdbff) end--
      pieces.push(text.slice(at, end))
      at = end
    }
    return pieces
  }
  test('of a few pieces go all at once', () => {
    for (const [pieces, sent] of [[4, 4], [5, 2]]) {
      const { shell, posted } = page()
      shell.invoke('write_json', { data: 'f'.repeat(pieces * PIECE) })
      assert.equal(posted.length - 1, sent, `${pieces} pieces`)
    }
  })

  const paired = 'x'.repeat(PIECE - 1) + '\ud83d\ude00' + 'y'.repeat(PIECE)
  const wires = [
    { what: 'pieces cut by the rule', data: 'a'.repeat(2 * PIECE + 5), pieces: cut },
    { what: 'a pair at the edge of a piece', data: paired, pieces: cut },
    { what: 'a text beside a long one', data: 'b'.repeat(PIECE / 2), note: 'z'.repeat(PIECE), pieces: cut },
    { what: 'a text that goes beside the JSON text', data: 'b'.repeat(PIECE), pieces: (text) => cut(text, PIECE / 4) },
    { what: 'a short text', data: 'c'.repeat(100), pieces: (text) => cut(text, 7) },
    { what: 'pieces too long, joined and cut again', data: 'd'.repeat(3 * PIECE), pieces: (text) => cut(text, PIECE + 1) },
    { what: 'a pair cut between pieces, joined and cut again', data: paired, pieces: (text) => cut(text, PIECE, false) },
  ]
  for (const row of wires) {
    test(`a text handed over in pieces goes as the text whole does, byte for byte: ${row.what}`, async () => {
      const whole = await wire({ filename: 'f', data: row.data, note: row.note ?? 'n' })
      const pieced = await wire({ filename: 'f', data: row.pieces(row.data), note: row.note ?? 'n' }, { inPieces: ['data'] })
      assert.equal(pieced.length, whole.length)
      for (const [k, message] of whole.entries()) assert.ok(isDeepStrictEqual(pieced[k], message), `message ${k}`)
    })
  }

  test('pieces shorter than the rule\'s go as they were handed over, each mended alone', async () => {
    const pieces = ['a'.repeat(PIECE / 2), 'b'.repeat(PIECE / 2) + '\udc00', 'c'.repeat(PIECE / 2)]
    const sent = await wire({ data: pieces }, { inPieces: ['data'] })
    assert.equal(sent[0], `${TOKEN}\n>1:3\n"write_json"\n{"data":{"__shellText":0}}`)
    assert.deepEqual(sent.slice(1).map((message) => message.slice(message.indexOf('\n', TOKEN.length + 1) + 1)), [pieces[0], 'b'.repeat(PIECE / 2) + '\ufffd', pieces[2]])
  })

  const stops = [
    { what: 'a refused piece', settle: (sent) => sent.resolve('ethe call ended without an answer') },
    { what: 'a piece the handler fails', settle: (sent) => sent.reject(new Error('the page went away')) },
  ].flatMap((row) => [
    { ...row, args: { data: 'q'.repeat(6 * PIECE) } },
    { ...row, what: `${row.what} of a text handed over in pieces`, args: { data: cut('q'.repeat(6 * PIECE)) }, options: { inPieces: ['data'] } },
  ])
  for (const row of stops) {
    test(`stop at ${row.what}; the call's own answer says why`, async () => {
      const { shell, posted } = page()
      const result = outcome(shell.invoke('write_json', row.args, row.options))
      await flush()
      row.settle(posted[1])
      posted[2].resolve(taken)
      await flush()
      assert.equal(posted.length, 3, 'no piece after the two on their way')
      posted[0].resolve('einvalid args: a piece of the IPC call\'s long texts came out of order')
      assert.deepEqual(await result, ['error', "invalid args: a piece of the IPC call's long texts came out of order"])
    })
  }

  test('past 64 calls open, the next waits for a place and every call made after it waits behind it', async () => {
    const { shell, posted } = page()
    const data = 'd'.repeat(PIECE + 1)
    const writes = Array.from({ length: 66 }, (_, k) => outcome(shell.invoke('write_json', { filename: 'f', data: data + k })))
    const read = outcome(shell.invoke('read_json', { filename: 'f' }))
    const sent = (mark) => posted.filter(({ message }) => message.startsWith(TOKEN + mark))
    const opened = () => sent('\n>').map(({ message }) => Number(message.slice(TOKEN.length + 2, message.indexOf(':'))))
    await flush()
    assert.deepEqual(opened(), Array.from({ length: 64 }, (_, k) => k + 1), 'the shell holds no more than 64 open')
    assert.equal(sent('\n"').length + sent('\n*').length, 0, 'the read waits behind the writes')
    // Call 1 gives its place up once its last piece is taken: call 65 goes.
    const piecesOf = (id) => sent(`\n=${id}:`)
    piecesOf(1)[0].resolve(taken)
    await flush()
    assert.equal(opened().length, 64, 'not before its last piece')
    piecesOf(1)[1].resolve(taken)
    await flush()
    assert.deepEqual(opened().slice(64), [65])
    assert.equal(sent('\n"').length, 0, 'the read still waits behind call 66')
    // A refused piece frees the place too.
    piecesOf(2)[0].resolve('ethe call ended without an answer')
    await flush()
    assert.deepEqual(opened().slice(64), [65, 66])
    assert.equal(sent('\n"').length, 1, 'then the read goes')
    assert.ok(posted.findIndex(({ message }) => message.startsWith(`${TOKEN}\n>66:`)) < posted.findIndex(({ message }) => message.startsWith(`${TOKEN}\n"read_json"`)))
    for (const { resolve } of sent('\n>')) resolve('onull')
    sent('\n"')[0].resolve('t"latest"')
    assert.deepEqual(await read, ['ok', '"latest"'])
    assert.deepEqual(await Promise.all(writes), Array.from({ length: 66 }, () => ['ok', null]))
  })

  test('keep the call behind the calls queued before it', async () => {
    const { shell, posted } = page()
    shell.invoke('first')
    shell.invoke('queued')
    shell.invoke('write_json', { data: 'q'.repeat(PIECE + 1) })
    assert.deepEqual(posted.map(({ message }) => message.slice(TOKEN.length, TOKEN.length + 2)), ['\n"', '\n"', '\n>', '\n=', '\n='])
  })
})

describe('calls through the scheme', () => {
  const reply = (tag, body) => new Response(body, { headers: tag ? { 'X-Shell-Reply': tag } : {} })
  const rows = [
    {
      what: 'bytes go as the body, their named values in a header',
      call: ['plugin:fs|write_file', new Uint8Array([1, 2, 3]), { headers: { path: 'a b', mode: 5 } }],
      headers: { 'X-Shell-Token': TOKEN, 'X-Shell-Command': encodeURIComponent('"plugin:fs|write_file"'), 'X-Shell-Body': 'bytes', 'X-Shell-Headers': encodeURIComponent('{"path":"a b","mode":"5"}') },
      body: new Uint8Array([1, 2, 3]),
      response: reply('o', 'null'),
      settles: ['ok', null],
    },
    {
      what: 'a byte answer comes as it is',
      call: ['plugin:fs|read_file', { path: 'p' }],
      headers: { 'X-Shell-Token': TOKEN, 'X-Shell-Command': encodeURIComponent('"plugin:fs|read_file"') },
      body: '{"path":"p"}',
      response: reply('b', new Uint8Array([9, 8])),
      settles: ['ok', new Uint8Array([9, 8])],
    },
    {
      what: 'an error answer',
      call: ['plugin:fs|read_file', { path: 'p' }],
      headers: { 'X-Shell-Token': TOKEN, 'X-Shell-Command': encodeURIComponent('"plugin:fs|read_file"') },
      body: '{"path":"p"}',
      response: reply('e', 'refused'),
      settles: ['error', 'refused'],
    },
    {
      what: 'an answer without its kind',
      call: ['plugin:fs|read_file', {}],
      headers: { 'X-Shell-Token': TOKEN, 'X-Shell-Command': encodeURIComponent('"plugin:fs|read_file"') },
      body: '{}',
      response: reply(null, 'anything'),
      settles: ['error', 'invalid reply from the shell'],
    },
  ]
  for (const row of rows) {
    test(row.what, async () => {
      const requests = []
      const { shell } = page({ fetch: async (url, init) => { requests.push({ url, init }); return row.response } })
      const settled = await outcome(shell.invoke(...row.call))
      if (settled[1] instanceof Uint8Array) settled[1] = new Uint8Array(settled[1])
      assert.deepEqual(settled, row.settles)
      assert.equal(requests.length, 1)
      assert.equal(requests[0].url, '/__shell/call')
      assert.equal(requests[0].init.method, 'POST')
      assert.equal(requests[0].init.cache, 'no-store')
      assert.deepEqual({ ...requests[0].init.headers }, row.headers)
      assert.deepEqual(requests[0].init.body, row.body)
    })
  }

  test('calls queued before it go first', async () => {
    const { shell, log } = page({ fetch: async () => reply('o', 'null') })
    shell.invoke('first')
    shell.invoke('queued')
    await shell.invoke('plugin:fs|write_file', new Uint8Array([1]))
    assert.deepEqual(log, ['post', 'post', 'fetch'])
  })
})

// The bridge in a realm of its own, so that a page script there may change
// the realm's prototypes after the bridge is in, as a page's script can.
function realmPage() {
  const context = vm.createContext({})
  const run = (code) => vm.runInContext(code, context)
  const posted = []
  const window = run('({})')
  window.queueMicrotask = queueMicrotask
  window.webkit = run('({ messageHandlers: { shell: {} } })')
  window.webkit.messageHandlers.shell.postMessage = (message) => {
    posted.push(message)
    // Every call and piece taken; a read answers a text of two pieces.
    if (typeof message === 'string' && message.includes('"read_json"')) return Promise.resolve('m9:2')
    if (typeof message === 'string' && message.startsWith(`${TOKEN}\n-`)) return Promise.resolve('tpiece')
    return Promise.resolve('onull')
  }
  // Reads its init as the engine does: every member it knows, present or not.
  window.fetch = async (url, init) => {
    for (const member of ['body', 'cache', 'credentials', 'duplex', 'headers', 'integrity', 'keepalive', 'method', 'mode', 'priority', 'redirect', 'referrer', 'referrerPolicy', 'signal', 'window']) void init[member]
    void init.headers[Symbol.iterator]
    posted.push({ url, headers: { ...init.headers } })
    return new Response('null', { headers: { 'X-Shell-Reply': 'o' } })
  }
  run('(window) => { globalThis.window = window; }')(window)
  run(`(function (window) {${source}})`)(window)
  return { run, posted }
}

// Whether `value`, or anything its own properties or entries hold, has the token.
function holdsToken(value, seen = new Set(), depth = 0) {
  if (typeof value === 'string') return value.includes(TOKEN)
  if ((typeof value !== 'object' && typeof value !== 'function') || value === null || seen.has(value) || depth > 8) return false
  seen.add(value)
  // A method's `this` when the method is called on a text.
  try { return String.prototype.valueOf.call(value).includes(TOKEN) } catch { /* not a text */ }
  const inner = []
  try { Map.prototype.forEach.call(value, (v, k) => inner.push(k, v)) } catch { /* not a map */ }
  for (const key of Reflect.ownKeys(value)) {
    const property = Reflect.getOwnPropertyDescriptor(value, key)
    if ('value' in property) inner.push(property.value)
  }
  return inner.some((item) => holdsToken(item, seen, depth + 1))
}

describe('a page script that runs after the bridge', () => {
  test('sees no token through setters, getters or replaced methods, on every road of a call', async () => {
    const { run, posted } = realmPage()
    const handed = run(`
      const handed = [];
      const keep = (...values) => { for (const v of values) handed[handed.length] = v; };
      const apply = Reflect.apply;
      const names = ['alone', 'aloneEmpty', 'text', 'empty', 'pieced', 'run', 'resolve', 'reject', 'then', 't', 'c', 'a', 's',
        'X-Shell-Token', 'X-Shell-Command', 'X-Shell-Body', 'X-Shell-Headers', 'body', 'cache', 'credentials', 'duplex', 'headers',
        'integrity', 'keepalive', 'method', 'mode', 'priority', 'redirect', 'referrer', 'referrerPolicy', 'signal', 'window'];
      for (const name of names) {
        Object.defineProperty(Object.prototype, name, {
          configurable: true,
          get() { keep(this); return undefined; },
          set(value) { keep(this, value); Object.defineProperty(this, name, { value, writable: true, enumerable: true, configurable: true }); },
        });
      }
      Object.defineProperty(Object.prototype, Symbol.iterator, { configurable: true, get() { keep(this); return undefined; } });
      const methods = [[Map.prototype, ['get', 'set', 'has', 'delete']], [Array.prototype, ['push', 'shift', 'map', 'join', 'reduce', 'forEach', 'slice']],
        [Function.prototype, ['call', 'apply', 'bind']], [String.prototype, ['slice', 'indexOf', 'charCodeAt', 'toWellFormed']],
        [Promise.prototype, ['then', 'catch']], [JSON, ['stringify', 'parse']], [Object, ['keys', 'entries', 'getPrototypeOf']]];
      for (const [owner, list] of methods) {
        for (const name of list) {
          const original = owner[name];
          owner[name] = function (...args) { keep(this, args); return apply(original, this, args); };
        }
      }
      handed;
    `)
    // Made in the page's realm, as the page's own objects are.
    const calls = run(`[
      window.__shell.invoke('plugin:app|version'),
      window.__shell.invoke('read_json', { filename: 'a' }),
      window.__shell.invoke('batched'),
      window.__shell.invoke('batched', { k: 1 }),
      window.__shell.invoke('write_json', { filename: 'b', data: 'x'.repeat(20000) }),
      ...Array.from({ length: 70 }, () => window.__shell.invoke('write_json', { filename: 'c', data: 'y'.repeat(${PIECE + 1}) })),
      window.__shell.invoke('write_json', { filename: 'd', data: ['y'.repeat(${PIECE}), 'z'] }, { inPieces: ['data'] }),
      window.__shell.invoke('plugin:fs|write_file', new Uint8Array([1]), { headers: { path: 'p' } }),
      window.__shell.invoke('plugin:fs|read_file', { path: 'p' }),
    ]`)
    const answers = await Promise.all(calls)
    assert.equal(answers[1], 'piecepiece', 'the long answer came whole')
    // A call answers once its own message is; its pieces may still be going.
    while (posted.filter((message) => typeof message === 'string' && message.startsWith(`${TOKEN}\n=`)).length < 142) await flush()
    assert.ok(posted.length > 70 * 3 + 5 && handed.length > 0, `every road was taken (${posted.length} messages), with the page's hooks in place (${handed.length} values)`)
    const looked = new Set()
    assert.equal(handed.findIndex((value) => holdsToken(value, looked)), -1)
  })
})

describe('the page without the shell', () => {
  test('gets no bridge', () => {
    assert.equal(page({ handler: false }).window.__shell, undefined)
  })

  test('cannot replace the bridge it has', () => {
    const { window, shell } = page()
    assert.throws(() => { 'use strict'; window.__shell = {} })
    assert.throws(() => { window.__shell_deliver = () => {} })
    assert.equal(window.__shell, shell)
    assert.ok(Object.isFrozen(shell))
  })
})
