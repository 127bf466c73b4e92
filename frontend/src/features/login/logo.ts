// A star with two curved strokes, built into the script as a data address.
const LOGO_SVG = `<svg xmlns="http://www.w3.org/2000/svg" width="216" height="133" viewBox="0 0 216 133">
<g fill="none" stroke="#FF4A6A" stroke-width="9" stroke-linecap="round">
<path d="M20 96 C60 130 156 130 196 96"/>
<path d="M40 112 C80 136 136 136 176 112"/>
</g>
<path fill="#FF4A6A" d="M108 6 L121 40 L157 41 L129 63 L139 98 L108 78 L77 98 L87 63 L59 41 L95 40 Z"/>
</svg>`

export const LOGO_IMAGE = 'data:image/svg+xml;charset=utf-8,' + encodeURIComponent(LOGO_SVG)
