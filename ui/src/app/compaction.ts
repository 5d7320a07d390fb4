import {
  clampCompactLevel,
  compactClasses,
  MAX_COMPACT_LEVEL,
  RESULTS_TOOLBAR_ITEMS,
  TAB_BAR_ITEMS,
  tabBarFitsFull,
  tabBarOverflows,
  toolbarCompactLevel,
  toolbarLabel,
  type TabBarMeasure,
} from './compactionModel';

export { toolbarCompactLevel } from './compactionModel';

/** Shows icons or full labels on the results toolbar by level, and sets its level classes. */
export function applyToolbarCompaction(toolbar: HTMLElement, level: number): void {
  const l = clampCompactLevel(level);
  for (const item of RESULTS_TOOLBAR_ITEMS) {
    const el = toolbar.querySelector<HTMLElement>('#' + item.id);
    if (!el) continue;
    const label = toolbarLabel(item, l);
    if (el.textContent !== label) el.textContent = label;
    el.title = item.title;
  }
  const wanted = new Set(compactClasses(l));
  toolbar.classList.toggle('compact', wanted.has('compact'));
  for (let i = 1; i <= MAX_COMPACT_LEVEL; i++) toolbar.classList.toggle('compact-' + i, wanted.has('compact-' + i));
}

/** Keeps the results toolbar compacted to its width, at once and on every size change. */
export function observeResultsToolbarCompaction(toolbar: HTMLElement): { dispose: () => void } {
  const update = () => applyToolbarCompaction(toolbar, toolbarCompactLevel(toolbar.clientWidth));
  update();
  const ro = new ResizeObserver(update);
  ro.observe(toolbar);
  return { dispose: () => ro.disconnect() };
}

function childrenWidth(strip: HTMLElement): number {
  let total = 0;
  for (const child of Array.from(strip.children)) total += (child as HTMLElement).offsetWidth;
  return total;
}

function measure(bar: HTMLElement): TabBarMeasure {
  const strip = bar.querySelector<HTMLElement>('#tabs');
  return {
    barScrollWidth: bar.scrollWidth,
    barClientWidth: bar.clientWidth,
    strip: strip ? { clientWidth: strip.clientWidth, childrenWidth: childrenWidth(strip) } : null,
  };
}

/** Keeps the tab bar's labels full or compact as space allows. */
export function observeTabBarCompaction(bar: HTMLElement): { update: () => void; dispose: () => void } {
  let compact = false;
  let lastKey = '';

  const showLabels = (useIcons: boolean) => {
    for (const item of TAB_BAR_ITEMS) {
      const el = bar.querySelector<HTMLElement>('#' + item.id);
      if (!el) continue;
      const label = useIcons ? item.icon : item.full;
      if (el.textContent !== label) el.textContent = label;
      if (el.title !== item.title) el.title = item.title;
    }
    bar.classList.toggle('tabbar-compact', useIcons);
  };

  const update = () => {
    const strip = bar.querySelector<HTMLElement>('#tabs');
    const key =
      bar.clientWidth + '|' + (strip ? strip.children.length + ':' + (strip.textContent ?? '').length : '-');
    if (key === lastKey) return;
    lastKey = key;
    if (!compact) {
      if (tabBarOverflows(measure(bar))) {
        compact = true;
        showLabels(true);
      }
      return;
    }
    showLabels(false);
    if (tabBarFitsFull(measure(bar))) {
      compact = false;
    } else {
      showLabels(true);
    }
  };

  const ro = new ResizeObserver(() => update());
  ro.observe(bar);
  const mo = new MutationObserver(() => update());
  mo.observe(bar, { childList: true, subtree: true, characterData: true });
  update();
  return {
    update,
    dispose: () => {
      ro.disconnect();
      mo.disconnect();
    },
  };
}
