/**
 * Spread on a menu, panel or dialog that fades out instead of unmounting:
 * while hidden it leaves the tab order and takes no key, and its fade stays.
 * React 18 has no `inert` property, so it goes as the plain attribute.
 */
export function inertWhile(hidden: boolean): { inert?: '' } {
  return hidden ? { inert: '' } : {}
}
