import { describe, test } from 'node:test'
import assert from 'node:assert/strict'
import { boundaryOf, parseMultipart } from './multipart.mjs'
import { solidPng } from './routes/png.mjs'

const CT = 'multipart/form-data; boundary=----velmora42'

function body(...pieces) {
  return Buffer.concat(pieces.map((p) => (typeof p === 'string' ? Buffer.from(p, 'utf8') : p)))
}

describe('multipart bodies', () => {
  test('a picture part keeps its bytes, with the name, file name and type', () => {
    const png = solidPng(3, 2, [200, 10, 10])
    const parts = parseMultipart(
      body('------velmora42\r\nContent-Disposition: form-data; name="upload"; filename="blob"\r\nContent-Type: image/png\r\n\r\n', png,
        '\r\n------velmora42\r\nContent-Disposition: form-data; name="note"\r\n\r\nпривет\r\n------velmora42--\r\n'),
      CT,
    )
    assert.deepEqual(parts.map(({ name, filename, contentType }) => ({ name, filename, contentType })), [
      { name: 'upload', filename: 'blob', contentType: 'image/png' },
      { name: 'note', filename: undefined, contentType: undefined },
    ])
    assert.deepEqual(parts[0].data, png)
    assert.equal(parts[1].data.toString('utf8'), 'привет')
  })

  test('a part without headers, a preamble and a quoted boundary', () => {
    const parts = parseMultipart(body('ignored\r\n--b\r\n\r\nplain\r\n--b--'), 'multipart/form-data; boundary="b"')
    assert.equal(parts.length, 1)
    assert.equal(parts[0].data.toString(), 'plain')
  })

  test('bodies that are not well formed are refused with a message', () => {
    const many = Array.from({ length: 65 }, () => '--b\r\nContent-Disposition: form-data; name="x"\r\n\r\nv\r\n').join('') + '--b--'
    const cases = [
      ['not multipart', 'x', 'application/json', /not a multipart body/],
      ['no boundary parameter', 'x', 'multipart/form-data', /not a multipart body/],
      ['no opening boundary', 'nothing here', CT, /no opening boundary/],
      ['headers never end', '------velmora42\r\nContent-Disposition: form-data; name="a"', CT, /headers not ended/],
      ['huge headers', '------velmora42\r\nX: ' + 'a'.repeat(10_000) + '\r\n\r\nv\r\n------velmora42--', CT, /headers not ended/],
      ['part never closed', '------velmora42\r\n\r\nvalue with no end', CT, /not closed/],
      ['garbage after a boundary', '------velmora42xx', CT, /line end/],
      ['too many parts', many, 'multipart/form-data; boundary=b', /too many parts/],
    ]
    for (const [name, text, type, error] of cases) assert.throws(() => parseMultipart(body(text), type), error, name)
  })

  test('the boundary is read from the content type', () => {
    assert.equal(boundaryOf('multipart/form-data; boundary=abc'), 'abc')
    assert.equal(boundaryOf('Multipart/Form-Data; charset=utf-8; boundary="a b"'), 'a b')
    assert.equal(boundaryOf('text/plain; boundary=abc'), '')
    assert.equal(boundaryOf(undefined), '')
  })
})
