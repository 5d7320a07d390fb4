// The window loads the page again when the page's process ends unexpectedly, marking the address
// with this fragment; the reloaded page tells the user once and drops the mark, so a later
// reload of its own says nothing.
import { showToast } from '../base/toast';

export const AFTER_CRASH_FRAGMENT = '#after-crash';
export const AFTER_CRASH_TOAST = 'The page stopped unexpectedly and was reloaded: your tabs are back as last saved; run again for results.';

export function announceReloadAfterCrash(): void {
  if (location.hash !== AFTER_CRASH_FRAGMENT) return;
  history.replaceState(history.state, '', location.pathname + location.search);
  showToast(AFTER_CRASH_TOAST);
}
