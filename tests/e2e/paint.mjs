// What the page paints where: colours of the layers under a point, how they
// blend over what lies behind the window, the contrast of two colours, and
// the places where a page draws nothing of its own. PAINT_LIB is page script
// (each script here starts with it); node gets the same functions from it.

export const PAINT_LIB = `
const parseColour = (text) => {
  const m = /rgba?\\(([^)]*)\\)/.exec(text);
  if (!m) return [0, 0, 0, 0];
  const [r, g, b, a = 1] = m[1].split(/[\\s,/]+/).filter(Boolean).map(Number);
  return [r, g, b, a];
};
// Straight-alpha layers, bottom first, over an opaque colour.
const blend = (layers, behind) => layers.reduce((under, [r, g, b, a]) =>
  [r * a + under[0] * (1 - a), g * a + under[1] * (1 - a), b * a + under[2] * (1 - a)], behind.slice(0, 3));
const luminance = (rgb) => {
  const [r, g, b] = rgb.map((v) => { v /= 255; return v <= 0.03928 ? v / 12.92 : ((v + 0.055) / 1.055) ** 2.4 });
  return 0.2126 * r + 0.7152 * g + 0.0722 * b;
};
const contrast = (one, two) => {
  const [a, b] = [luminance(one), luminance(two)].sort((x, y) => y - x);
  return (a + 0.05) / (b + 0.05);
};
// An element's own opacity times its ancestors'.
const opacityOf = (el) => {
  let o = 1;
  for (let e = el; e && e.nodeType === 1; e = e.parentElement) o *= Number(getComputedStyle(e).opacity);
  return o;
};
// Background colours of everything stacked at a viewport point, bottom first.
const layersAt = (x, y) => document.elementsFromPoint(x, y).reverse().map((el) => {
  const [r, g, b, a] = parseColour(getComputedStyle(el).backgroundColor);
  return [r, g, b, a * opacityOf(el)];
}).filter((layer) => layer[3] > 0);
// Does the element draw anything of its own (beyond a plain background the
// page frame gives)?
const FRAME = (el) => el === document.documentElement || el === document.body || el.id === 'root' || el.classList.contains('page') || el.classList.contains('page_image');
const drawsSomething = (el) => {
  const s = getComputedStyle(el);
  if (s.visibility === 'hidden' || opacityOf(el) === 0) return false;
  if (parseColour(s.backgroundColor)[3] > 0 || s.backgroundImage !== 'none' || s.boxShadow !== 'none') return true;
  if (['IMG', 'SVG', 'svg', 'CANVAS', 'VIDEO', 'INPUT', 'IFRAME'].includes(el.tagName)) return true;
  return ['Top', 'Right', 'Bottom', 'Left'].some((side) => parseFloat(s['border' + side + 'Width']) > 0 && parseColour(s['border' + side + 'Color'])[3] > 0);
};
// Rectangles of everything drawn on the page: boxes that paint and lines of text.
const drawnRects = () => {
  const out = [];
  for (const el of document.querySelectorAll('body *')) {
    if (FRAME(el) || !drawsSomething(el)) continue;
    for (const r of el.getClientRects()) out.push(r);
  }
  const walker = document.createTreeWalker(document.body, NodeFilter.SHOW_TEXT);
  const range = document.createRange();
  for (let node = walker.nextNode(); node; node = walker.nextNode()) {
    if (!node.textContent.trim() || opacityOf(node.parentElement) === 0 || getComputedStyle(node.parentElement).visibility === 'hidden') continue;
    range.selectNodeContents(node);
    for (const r of range.getClientRects()) out.push(r);
  }
  return out.filter((r) => r.width > 0 && r.height > 0 && r.right > 0 && r.bottom > 0 && r.left < innerWidth && r.top < innerHeight);
};
const overlaps = (a, b, margin) => a.left - margin < b.right && b.left - margin < a.right && a.top - margin < b.bottom && b.top - margin < a.bottom;
`

const lib = new Function(`${PAINT_LIB}; return { parseColour, blend, contrast }`)()
export const { parseColour, blend, contrast } = lib

// Lines of text on the page now, as viewport rectangles rounded inwards, away
// from the two bars; `arguments[0]` is the least width and height kept.
export const TEXT_RECTS = `${PAINT_LIB}
const [least] = arguments;
const out = [];
const walker = document.createTreeWalker(document.body, NodeFilter.SHOW_TEXT);
const range = document.createRange();
for (let node = walker.nextNode(); node; node = walker.nextNode()) {
  if (!node.textContent.trim()) continue;
  range.selectNodeContents(node);
  for (const r of range.getClientRects()) {
    const rect = { x: Math.ceil(r.left), y: Math.ceil(r.top), width: Math.floor(r.right) - Math.ceil(r.left), height: Math.floor(r.bottom) - Math.ceil(r.top) };
    if (rect.width >= least && rect.height >= least && rect.x >= 60 && rect.y >= 70 && rect.x + rect.width <= innerWidth - 12 && rect.y + rect.height <= innerHeight) out.push(rect);
  }
}
return out;`

// Of the rectangles in `arguments[0]`, those where the page now draws nothing,
// each with the background layers at its centre.
export const BARE_RECTS = `${PAINT_LIB}
const drawn = drawnRects();
return arguments[0].filter((rect) => {
  const r = { left: rect.x, top: rect.y, right: rect.x + rect.width, bottom: rect.y + rect.height };
  return !drawn.some((d) => overlaps(r, d, 4));
}).map((rect) => ({ ...rect, layers: layersAt(rect.x + rect.width / 2, rect.y + rect.height / 2) }));`

// Boxes that scroll sideways though no design asks them to: the document, and
// every element that could scroll along x whose content is wider than it.
// `arguments[0]`: selectors of the rows that are meant to scroll sideways.
export const SIDEWAYS = `
const [allowed] = arguments;
const out = [];
const root = document.scrollingElement;
if (root.scrollWidth > root.clientWidth) out.push('the document: ' + root.scrollWidth + ' > ' + root.clientWidth);
for (const el of document.querySelectorAll('body *')) {
  const s = getComputedStyle(el);
  if (!['auto', 'scroll'].includes(s.overflowX) || el.scrollWidth <= el.clientWidth + 1) continue;
  if (allowed.some((css) => el.matches(css))) continue;
  out.push((el.className || el.tagName) + ': ' + el.scrollWidth + ' > ' + el.clientWidth);
}
return out;`

// Lines of text whose colour no rule of their own gives (only the document's
// default, or a rule in `arguments[0]` that carries it to a part of the page)
// and that read at less than `arguments[1]` against what is painted behind
// them, the window's backdrop `arguments[2]` last.
export const LOW_CONTRAST = `${PAINT_LIB}
const [defaults, least, behind] = arguments;
const colourRules = [];
const collect = (rules) => {
  for (const rule of rules) {
    if (rule instanceof CSSMediaRule) { if (matchMedia(rule.conditionText).matches) collect(rule.cssRules); continue; }
    if (rule.cssRules && !(rule instanceof CSSStyleRule)) { collect(rule.cssRules); continue; }
    if (!(rule instanceof CSSStyleRule)) continue;
    const value = rule.style.getPropertyValue('color');
    if (!value || ['inherit', 'unset', 'initial'].includes(value) || defaults.includes(rule.selectorText)) continue;
    colourRules.push(rule.selectorText);
  }
};
for (const sheet of document.styleSheets) collect(sheet.cssRules);
const coloured = new Set();
for (const css of colourRules) {
  try { for (const el of document.querySelectorAll(css)) coloured.add(el) } catch { /* a pseudo-element's rule */ }
}
const given = new Map();
const isGiven = (el) => {
  if (!el || el === document.documentElement) return false;
  if (given.has(el)) return given.get(el);
  const verdict = el.style.color !== '' || coloured.has(el) || isGiven(el.parentElement);
  given.set(el, verdict);
  return verdict;
};
const out = [];
const seen = new Set();
const walker = document.createTreeWalker(document.body, NodeFilter.SHOW_TEXT);
const range = document.createRange();
for (let node = walker.nextNode(); node; node = walker.nextNode()) {
  const el = node.parentElement;
  const text = node.textContent.trim();
  if (!text || isGiven(el)) continue;
  const s = getComputedStyle(el);
  const opacity = opacityOf(el);
  // Faded out (the player's controls while the pointer rests) is not shown.
  if (s.visibility !== 'visible' || opacity < 0.5) continue;
  range.selectNodeContents(node);
  const r = [...range.getClientRects()].find((b) => b.width > 0 && b.height > 0);
  if (!r) continue;
  const cx = r.left + r.width / 2, cy = r.top + r.height / 2;
  if (cx < 0 || cy < 0 || cx >= innerWidth || cy >= innerHeight) continue;
  const stack = document.elementsFromPoint(cx, cy);
  let under = stack.indexOf(el);
  if (under < 0) {
    // Clipped or covered: nothing to read. A box that takes no pointer
    // events is not in the stack, so its ancestors stand for what is behind.
    if (s.pointerEvents !== 'none') continue;
    under = 0;
  }
  const layers = stack.slice(under).reverse().map((e) => {
    const [red, green, blue, a] = parseColour(getComputedStyle(e).backgroundColor);
    return [red, green, blue, a * opacityOf(e)];
  }).filter((layer) => layer[3] > 0);
  const background = blend(layers, behind);
  const [red, green, blue, a] = parseColour(s.color);
  const ink = blend([[red, green, blue, a * opacity]], background);
  const ratio = contrast(ink, background);
  const key = el.className + '|' + text.slice(0, 40);
  if (ratio < least && !seen.has(key)) {
    seen.add(key);
    out.push('"' + text.slice(0, 40) + '" (' + (el.className || el.tagName) + '): ' + s.color + ' on rgb(' + background.map(Math.round).join(', ') + '), ' + ratio.toFixed(2));
  }
}
return out;`
