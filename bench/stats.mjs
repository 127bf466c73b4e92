// The benches' figures: a median and its spread over turns, as they print them.
export const fixed = (n, digits = 2) => (Number.isFinite(n) ? n.toFixed(digits) : 'n/a')
export const sorted = (values) => [...values].sort((a, b) => a - b)
export const median = (values) => sorted(values)[Math.floor(values.length / 2)]
/** "median [lowest..highest]" */
export const spread = (values, digits = 2) => {
  const order = sorted(values)
  return `${fixed(median(order), digits)} [${fixed(order[0], digits)}..${fixed(order.at(-1), digits)}]`
}
