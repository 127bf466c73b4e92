// The bridge's page script as the build made it, in a stand-in page whose
// script-message handler records what the script sends and answers as the
// test says: the wire it speaks, the batching of calls and how answers settle.
import { describe, test } from 'node:test'
import assert from 'node:assert/strict'
import { readFileSync } from 'node:fs'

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
  test('is taken in pieces, one asked for after another', async () => {
    const { shell, posted } = page()
    const result = outcome(shell.invoke('read_json', { filename: 'big' }))
    posted[0].resolve('m4:3')
    for (const [index, piece] of ['ab', 'c', 'd'].entries()) {
      await flush()
      assert.equal(posted.length, 2 + index, 'one piece in flight at a time')
      assert.equal(posted.at(-1).message, `${TOKEN}\n-4:${index}`)
      posted.at(-1).resolve('t' + piece)
    }
    assert.deepEqual(await result, ['ok', 'abcd'])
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
    assert.deepEqual(posted[0].message, {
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

  test('follow their call one after another, each once the one before was taken, the calls made meanwhile between them', async () => {
    const { shell, posted } = page()
    const data = 'a'.repeat(PIECE) + 'b'.repeat(PIECE) + 'c'.repeat(5)
    const result = outcome(shell.invoke('write_json', { filename: 'f', data }))
    assert.equal(posted[0].message, `${TOKEN}\n>1:3\n"write_json"\n{"filename":"f","data":{"__shellText":0}}`, 'the call in its place')
    assert.equal(posted[1].message, `${TOKEN}\n=1:0\n${'a'.repeat(PIECE)}`)
    assert.equal(posted.length, 2, 'one piece at a time')
    const ping = outcome(shell.invoke('plugin:app|version'))
    assert.equal(posted[2].message, `${TOKEN}\n"plugin:app|version"\n{}`, 'a call made meanwhile goes at once')
    posted[2].resolve('t2.4.0')
    assert.deepEqual(await ping, ['ok', '2.4.0'], 'and is answered before the pieces are all in')
    let sent = posted[1]
    for (const [index, piece] of [[1, 'b'.repeat(PIECE)], [2, 'ccccc']]) {
      sent.resolve(taken)
      await flush()
      sent = posted.at(-1)
      assert.equal(sent.message, `${TOKEN}\n=1:${index}\n${piece}`)
    }
    sent.resolve(taken)
    await flush()
    assert.equal(posted.length, 5, 'nothing after the last piece')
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
      assert.equal(posted.at(-1).message, `${TOKEN}\n=1:${index}\n${piece}`, `piece ${index}`)
      posted.at(-1).resolve(taken)
    }
    // Each call has its number.
    shell.invoke('write_json', { data: other })
    assert.match(posted.at(-2).message, new RegExp(`^${TOKEN}\n>2:2\n`))
  })

  const stops = [
    { what: 'a refused piece', settle: (sent) => sent.resolve('ethe call ended without an answer') },
    { what: 'a piece the handler fails', settle: (sent) => sent.reject(new Error('the page went away')) },
  ]
  for (const row of stops) {
    test(`stop at ${row.what}; the call's own answer says why`, async () => {
      const { shell, posted } = page()
      const result = outcome(shell.invoke('write_json', { data: 'q'.repeat(3 * PIECE) }))
      row.settle(posted[1])
      await flush()
      assert.equal(posted.length, 2, 'no piece after it')
      posted[0].resolve('einvalid args: a piece of the IPC call\'s long texts came out of order')
      assert.deepEqual(await result, ['error', "invalid args: a piece of the IPC call's long texts came out of order"])
    })
  }

  test('keep the call behind the calls queued before it', async () => {
    const { shell, posted } = page()
    shell.invoke('first')
    shell.invoke('queued')
    shell.invoke('write_json', { data: 'q'.repeat(PIECE + 1) })
    assert.deepEqual(posted.map(({ message }) => message.slice(TOKEN.length, TOKEN.length + 2)), ['\n"', '\n"', '\n>', '\n='])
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
      assert.deepEqual(requests[0].init.headers, row.headers)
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
