// The pages the page benchmarks switch to, and the way back to the settings
// page between two switches.
import { Display, LONG_SCRIPT_MS } from '../tests/e2e/harness.mjs'
import { STORE_LOOKUP, startSignedIn } from '../tests/e2e/client.mjs'

const ROWS = '.immersive-list-anime-page-episodes-scroll [style*="translateY"]'
// A title page is complete once its rows are there, the loading notice is gone
// and the title's name is drawn.
const TITLE_COMPLETE = { absentText: 'Эпизоды еще загружаются...', textSelector: '.title-content-title' }
export const PAGES = [
  { name: 'home', page: 'index', selector: '.index-block-content-element-info-title', min: 5 },
  { name: 'title 8 (1,100 episodes)', page: 'anime', props: { id: 8 }, selector: ROWS, min: 1, complete: TITLE_COMPLETE },
  { name: 'title 2 (short)', page: 'anime', props: { id: 2 }, selector: ROWS, min: 1, complete: TITLE_COMPLETE },
  { name: 'search', page: 'search', selector: '.search_filter_vars button', min: 10 },
]

// Two frames after the condition holds: the first is the one drawn with it.
export const FRAMES = `const frames = (n, then) => (n === 0 ? then() : requestAnimationFrame(() => frames(n - 1, then)));`

// The reference: the same markup inserted into the window as it is, to the
// second frame after the insertion. The holder takes the root's id for the
// time, so the rules for #root (its padding and width) lay it out as the page.
export const STATIC = `const done = arguments[arguments.length - 1];
  const [markup] = arguments;
  ${FRAMES}
  const root = document.getElementById('root');
  const holder = document.createElement('div');
  holder.className = root.className;
  root.style.display = 'none';
  root.id = '';
  holder.id = 'root';
  const t0 = performance.now();
  holder.innerHTML = markup;
  document.body.append(holder);
  frames(2, () => {
    const ms = performance.now() - t0;
    holder.remove();
    root.id = 'root';
    root.style.display = '';
    done({ ms });
  });`

export const LEAVE = `const done = arguments[arguments.length - 1];
  ${STORE_LOOKUP}
  store.dispatch({ type: 'common/setPage', payload: { page: 'settings' } });
  const poll = () => (store.getState().common.common.currentPage === 'settings' ? setTimeout(done, 300) : requestAnimationFrame(poll));
  poll();`

/** Runs `work` with the program signed in on the stand-in on a display of its own, and closes both after. */
export async function withSignedIn(work, { prepare, standin } = {}) {
  const display = await Display.start()
  let signedIn
  try {
    signedIn = await startSignedIn(display, { prepare, standin })
    await signedIn.session.setScriptTimeout(LONG_SCRIPT_MS)
    await work(signedIn)
  } finally {
    await signedIn?.stop()
    await display.stop()
  }
}
