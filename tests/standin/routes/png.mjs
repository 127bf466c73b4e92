// Small solid-colour PNG pictures with a lighter band, made on demand so the
// stand-in ships no image files.
import { deflateSync } from 'node:zlib'

const CRC_TABLE = Array.from({ length: 256 }, (_, n) => {
  let c = n
  for (let k = 0; k < 8; k++) c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1
  return c >>> 0
})

function crc32(bytes) {
  let c = 0xffffffff
  for (const byte of bytes) c = CRC_TABLE[(c ^ byte) & 0xff] ^ (c >>> 8)
  return (c ^ 0xffffffff) >>> 0
}

function chunk(type, data) {
  const length = Buffer.alloc(4)
  length.writeUInt32BE(data.length)
  const body = Buffer.concat([Buffer.from(type, 'ascii'), data])
  const crc = Buffer.alloc(4)
  crc.writeUInt32BE(crc32(body))
  return Buffer.concat([length, body, crc])
}

/** An RGB picture of the given size and colour [r, g, b]. */
export function solidPng(width, height, [r, g, b]) {
  const header = Buffer.alloc(13)
  header.writeUInt32BE(width, 0)
  header.writeUInt32BE(height, 4)
  header[8] = 8 // bit depth
  header[9] = 2 // RGB
  const rows = Buffer.alloc((width * 3 + 1) * height)
  const band = [Math.min(255, r + 60), Math.min(255, g + 60), Math.min(255, b + 60)]
  for (let y = 0; y < height; y++) {
    const at = y * (width * 3 + 1)
    const colour = y > height * 0.4 && y < height * 0.6 ? band : [r, g, b]
    for (let x = 0; x < width; x++) rows.set(colour, at + 1 + x * 3)
  }
  return Buffer.concat([
    Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]),
    chunk('IHDR', header),
    chunk('IDAT', deflateSync(rows)),
    chunk('IEND', Buffer.alloc(0)),
  ])
}

/** A stable colour for a text, so each name or title keeps its picture. */
export function colourOf(text) {
  let hash = 2166136261
  for (const char of String(text)) hash = Math.imul(hash ^ char.codePointAt(0), 16777619) >>> 0
  return [40 + (hash & 0x7f), 40 + ((hash >>> 8) & 0x7f), 40 + ((hash >>> 16) & 0x7f)]
}
