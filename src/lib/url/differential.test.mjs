// Compares the native parser with Node's WHATWG URL on awkward and generated
// inputs. Failures and non-special URLs must match exactly; for special
// schemes the native parser may refuse a host that needs IDNA, nothing else.
import { spawnSync } from 'node:child_process';

const probe = process.argv[2];
if (!probe) {
  console.error('usage: node differential.test.mjs <url probe>');
  process.exit(2);
}

const special = new Set(['ftp:', 'file:', 'http:', 'https:', 'ws:', 'wss:']);

const awkward = [
  'velm://auth?access=a.b.c&refresh=d', 'VELM://Auth', ' \t velm://x \n', '\u0000velm:a\u001f',
  'velm:', 'velm:/', 'velm://', 'velm:///', 'velm:?', 'velm:#', 'velm://h?', 'velm://h#',
  'velm:a b?c d#e f', 'velm:a\u0001b', 'velm:\u00ad', 'velm:\\\\a', 'velm://h\\a', 'velm://h/a\\b',
  'velm://u:p@h:1/p?q#f', 'velm://@h', 'velm://:@h', 'velm://a@b@c', 'velm://a:b:c@h', 'velm://u^@h',
  'velm://u p@h', 'velm://@', 'velm://a@', 'velm://h:', 'velm://h:0', 'velm://h:080', 'velm://h:65535',
  'velm://h:65536', 'velm://h:99999999999999999999', 'velm://h:1a', 'velm://:80', 'velm://[::1]:3/',
  'velm://[::ffff:1.2.3.4]/', 'velm://[1:2::3:4:5:6:7]', 'velm://[::]', 'velm://[0:0:1::]',
  'velm://[1::2::3]', 'velm://[]', 'velm://[::1', 'velm://a[b]', 'velm://h]/', 'velm://[1:2:3:4:5:6:7:8:9]',
  'velm://[::1.2.3]', 'velm://[::1.2.3.4.5]', 'velm://[::01.2.3.4]', 'velm://[::256.2.3.4]', 'velm://[1:2:3:4:5:6:1.2.3.4]',
  'velm://[1:2:3:4:5:6:7:1.2.3.4]', 'velm://[0:0:0:0:1:0:0:0]', 'velm://[1:0:0:2:0:0:0:3]', 'velm://[:1]', 'velm://[1:]',
  'velm://a b', 'velm://a%b', 'velm://a%01b', 'velm://a\u0001b/', 'velm://ü/ü?ü#ü', 'velm://a^b', 'velm://a|b',
  'velm://a<b', 'velm://Ж/Ж', 'velm://h/%2e%2E/x', 'velm://h/a/%2e', 'velm://h/a/.%2E?x', 'velm://h/./../..',
  'velm:/.//p', 'velm:/..//p', 'velm://h/.//p', 'velm:..//p', 'velm:/a/../../b', 'velm:/./', 'velm:/%2e/',
  'velm://h/`{}|^', 'velm://h?\u0000`{}\'"<>', 'velm://h#\u0000`{}\'"<> ', 'velm:x\u0000y',
  'v+e-l.m:x', 'v_m:x', '1velm:x', ':x', 'velm', '', '   ', '//h/p', '/p', '?q', '#f',
  'http://Ab.COM', 'HTTP://0x7f.1/', 'http://1.2.3.4.5/', 'http://1.2.3.09/', 'http://%41.com', 'http://a..b/',
  'http://./', 'http://../', 'http://_/', 'http://a_b*c/', 'http://h/?a\'b', 'http:\\\\a\\b', 'http://',
  'http://@/', 'http://a:b@/', 'http://0x/', 'http://0xffffffff/', 'http://4294967296/', 'http://1.0x100/',
  'http://08/', 'http://0.0.0.0.', 'http://1.2.3.4../', 'http://%zz/', 'http://%25/', 'http://a%2Eb/',
  'http://xn--a.com/', 'http://\u00ad/', 'https://h:443/', 'wss://h:443/', 'ws:a', 'ftp://h:21/',
  'file:', 'file:/c|', 'file://localhost/C|/x/..', 'file:///c:/..', 'file://h/c:/x', 'file:c:\\x\\..\\..',
  'file://C|/a', 'file:///./C:/', 'file://[::1]/x', 'file://a b/', 'FILE://LOCALHOST/x',
];

// Deterministic so that a failure can be reproduced from its seed.
function generator(seed) {
  let state = seed >>> 0;
  return () => {
    state = (state + 0x6d2b79f5) >>> 0;
    let t = state;
    t = Math.imul(t ^ (t >>> 15), t | 1);
    t ^= t + Math.imul(t ^ (t >>> 7), t | 61);
    return ((t ^ (t >>> 14)) >>> 0) / 4294967296;
  };
}

const prefixes = [
  'velm:', 'VELM:', 'velm://', 'Velm://', 'velm:/', 'velm:\\\\', 'sc:', 'a+b-c.d:', 'vElM:', 'velm', ' velm:',
  '\tvelm://', '\u0001velm:', 'http://', 'HTTPS://', 'https:', 'file:', 'file://', 'file:///', 'ws:', 'wss://',
  'ftp://', '1a:', ':', '', '//', 'v m:',
];
const tokens = [
  '//', '/', '\\', '@', ':', '[', ']', '%', '%2e', '%2E', '%41', '%zz', '%', '?', '#', ' ', '\t', '\n', '\r',
  'é', 'ü', 'Ж', 'ж', '日本', '😀', '\u0000', '\u0001', '\u001f', '\u007f', '\u00ad', '\ufffd', '.', '..', '.', '..',
  'a', 'B', 'host', 'User', 'pass', '80', '443', '65536', '0x7f', '1.2.3.4', '08', '::1', '[::1]', '[1:2::3]',
  '\'', '"', '<', '>', '`', '{', '}', '^', '|', ';', '=', '&', '+', '$', 'C:', 'c|', 'localhost', 'xn--', '1',
  '255', '256', 'auth', 'access=', 'refresh=',
];

function generate(random, count) {
  const out = [];
  const pick = (list) => list[Math.floor(random() * list.length)];
  for (let i = 0; i < count; i++) {
    let text = pick(prefixes);
    const length = 1 + Math.floor(random() * 12);
    for (let j = 0; j < length; j++) text += pick(tokens);
    out.push(text);
  }
  return out;
}

const seed = Number(process.env.URL_DIFFERENTIAL_SEED ?? 20240611);
const inputs = [...awkward, ...generate(generator(seed), 6000)];

const run = spawnSync(probe, [], { input: JSON.stringify(inputs), maxBuffer: 64 * 1024 * 1024 });
if (run.status !== 0) {
  console.error(`probe failed with status ${run.status}: ${run.stderr}`);
  process.exit(1);
}
const answers = JSON.parse(run.stdout.toString('utf8'));
if (answers.length !== inputs.length) {
  console.error(`probe answered ${answers.length} of ${inputs.length} inputs`);
  process.exit(1);
}

// Node's parser (ada 2.9) drops the path when a trailing ".." empties it in a
// non-special URL ("velm://h/.." gives "velm://h"); the standard keeps one
// empty segment ("velm://h/"), and so do we.
function isEmptiedPathDifference(input, expected, actual) {
  if (expected === null || actual === null || !/(\.|%2e){2}/i.test(input)) return false;
  const e = new URL(expected);
  const a = new URL(actual);
  return e.pathname === '' && a.pathname === '/' && e.protocol === a.protocol && e.host === a.host &&
    e.username === a.username && e.password === a.password && e.search === a.search && e.hash === a.hash;
}

const mismatches = [];
let refusedIdna = 0;
let emptiedPath = 0;
const kinds = { failed: 0, nonSpecial: 0, special: 0 };
inputs.forEach((input, i) => {
  let expected = null;
  let protocol = null;
  try {
    const url = new URL(input);
    expected = url.href;
    protocol = url.protocol;
  } catch {
    // a failure is an answer too
  }
  const actual = answers[i];
  kinds[expected === null ? 'failed' : special.has(protocol) ? 'special' : 'nonSpecial']++;
  if (actual === expected) return;
  if (expected !== null && special.has(protocol) && actual === null && /[^\x00-\x7f]|%|xn--/i.test(input)) {
    refusedIdna++;
    return;
  }
  if (isEmptiedPathDifference(input, expected, actual)) {
    emptiedPath++;
    return;
  }
  mismatches.push({ input, expected, actual });
});

console.log(`${inputs.length} inputs (seed ${seed}): ${kinds.nonSpecial} non-special, ${kinds.failed} failures, ${kinds.special} special; special URLs refused by the native parser: ${refusedIdna}; emptied paths kept as \"/\": ${emptiedPath}`);
if (mismatches.length) {
  for (const m of mismatches.slice(0, 30)) console.error(JSON.stringify(m));
  console.error(`${mismatches.length} mismatches`);
  process.exit(1);
}
