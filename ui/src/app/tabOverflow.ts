// A tab strip narrower than its tabs: the wheel scrolls it sideways, the active tab is kept in
// view, and a list button (shown only while tabs are out of sight) picks any tab by name.
import { page } from '../state';
import { makeElement } from '../base/dom';
import { showDropdownMenu } from '../base/menus';

function overflows(strip: HTMLElement): boolean {
  return strip.scrollWidth - strip.clientWidth > 1;
}

function tabLabels(strip: HTMLElement): { id: string; label: string; active: boolean }[] {
  return Array.from(strip.querySelectorAll<HTMLElement>('.tab')).map((el) => ({
    id: el.dataset.tabId ?? '',
    label: el.querySelector('.tab-label')?.textContent ?? '',
    active: el.classList.contains('active'),
  }));
}

/** Wires the strip `#tabs` of the tab bar; returns the list button placed right after it. */
export function wireTabOverflow(bar: HTMLElement): HTMLButtonElement {
  const strip = bar.querySelector<HTMLElement>('#tabs')!;
  const list = makeElement('button', 'tab-list', '⌄');
  list.id = 'tab-list';
  list.type = 'button';
  list.title = 'All open tabs';
  list.hidden = true;
  list.addEventListener('click', () => {
    showDropdownMenu(
      list,
      tabLabels(strip).map((t) => ({
        label: (t.active ? '✓ ' : '') + t.label,
        fn: () => page.tabManager?.focusTab(t.id),
      })),
    );
  });
  strip.after(list);

  // A vertical wheel over the strip moves it sideways: there is no scroll bar to drag.
  strip.addEventListener(
    'wheel',
    (e) => {
      if (!overflows(strip) || e.deltaX !== 0) return;
      strip.scrollLeft += e.deltaY;
      e.preventDefault();
    },
    { passive: false },
  );

  let frame = 0;
  const update = () => {
    frame = 0;
    list.hidden = !overflows(strip);
    const active = strip.querySelector<HTMLElement>('.tab.active');
    if (!active) return;
    const box = active.getBoundingClientRect();
    const left = box.left - strip.getBoundingClientRect().left + strip.scrollLeft;
    const right = left + box.width;
    if (left < strip.scrollLeft) strip.scrollLeft = left;
    else if (right > strip.scrollLeft + strip.clientWidth) strip.scrollLeft = right - strip.clientWidth;
  };
  // One measure per frame at most, after the strip was redrawn or resized.
  const schedule = () => {
    if (!frame) frame = requestAnimationFrame(update);
  };
  new ResizeObserver(schedule).observe(strip);
  new MutationObserver(schedule).observe(strip, { childList: true, subtree: true, attributes: true, attributeFilter: ['class'] });
  return list;
}
