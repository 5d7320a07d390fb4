import { makeElement } from './dom';
import { contextMenuOffset, dropdownLeft } from './menuPlacement';

/** A menu entry, or a separator line when `separator` is true. A missing label shows as empty. */
export interface ContextMenuItem {
  label?: string;
  action?: () => void;
  disabled?: boolean;
  separator?: boolean;
}

export interface DropdownItem {
  label: string;
  hint?: string;
  fn: () => void;
}

interface OpenContextMenu {
  el: HTMLElement;
  onMouseDown: (e: MouseEvent) => void;
  onContextMenu: (e: MouseEvent) => void;
  onKeyDown: (e: KeyboardEvent) => void;
}

let openMenu: OpenContextMenu | null = null;

/** Removes the open context menu and its document listeners. */
export function closeContextMenu(): void {
  if (!openMenu) return;
  const m = openMenu;
  openMenu = null;
  m.el.remove();
  document.removeEventListener('mousedown', m.onMouseDown, true);
  document.removeEventListener('contextmenu', m.onContextMenu, true);
  document.removeEventListener('keydown', m.onKeyDown, true);
}

/** Shows a context menu at the viewport position, replacing any open one. */
export function showContextMenu(x: number, y: number, items: ContextMenuItem[]): void {
  closeContextMenu();
  const el = makeElement('div', 'context-menu');
  el.setAttribute('role', 'menu');
  for (const item of items) {
    if (item.separator) {
      const sep = makeElement('div', 'context-menu-separator');
      sep.setAttribute('aria-hidden', 'true');
      el.appendChild(sep);
      continue;
    }
    const button = makeElement('button', 'context-menu-item', item.label ?? '');
    button.type = 'button';
    button.setAttribute('role', 'menuitem');
    if (item.disabled) {
      button.disabled = true;
    } else {
      const action = item.action;
      button.addEventListener('click', () => {
        closeContextMenu();
        action?.();
      });
    }
    el.appendChild(button);
  }
  el.addEventListener('contextmenu', (e) => {
    e.preventDefault();
    closeContextMenu();
  });
  document.body.appendChild(el);

  const rect = el.getBoundingClientRect();
  el.style.position = 'fixed';
  el.style.left = contextMenuOffset(x, window.innerWidth, rect.width) + 'px';
  el.style.top = contextMenuOffset(y, window.innerHeight, rect.height) + 'px';

  const menu: OpenContextMenu = {
    el,
    onMouseDown: (e) => {
      const inside = e.target instanceof Node && el.contains(e.target);
      if (!inside) closeContextMenu();
      else if (e.button === 2) e.preventDefault();
    },
    onContextMenu: (e) => {
      e.preventDefault();
    },
    onKeyDown: (e) => {
      if (e.key === 'Escape') closeContextMenu();
    },
  };
  openMenu = menu;
  document.addEventListener('mousedown', menu.onMouseDown, true);
  document.addEventListener('contextmenu', menu.onContextMenu, true);
  document.addEventListener('keydown', menu.onKeyDown, true);
}

/** Removes every open drop-down menu. */
export function closeDropdownMenus(): void {
  for (const el of Array.from(document.querySelectorAll('.menu'))) el.remove();
}

/** Shows a drop-down under the anchor, replacing any open one. */
export function showDropdownMenu(anchor: HTMLElement, items: DropdownItem[]): void {
  closeDropdownMenus();
  const el = makeElement('div', 'menu');
  el.setAttribute('role', 'menu');
  for (const item of items) {
    const button = makeElement('button', undefined, item.label);
    button.type = 'button';
    button.setAttribute('role', 'menuitem');
    if (item.hint !== undefined) {
      button.appendChild(document.createElement('br'));
      button.appendChild(makeElement('span', 'menu-hint', item.hint));
    }
    button.addEventListener('click', () => {
      closeDropdownMenus();
      item.fn();
    });
    el.appendChild(button);
  }
  document.body.appendChild(el);
  const r = anchor.getBoundingClientRect();
  el.style.position = 'absolute';
  el.style.left = dropdownLeft(r.left + window.scrollX, window.innerWidth) + 'px';
  el.style.top = r.bottom + window.scrollY + 4 + 'px';

  // Listen only after the click that opened the menu has finished.
  setTimeout(() => {
    const onDown = (e: MouseEvent) => {
      if (el.isConnected && e.target instanceof Node && el.contains(e.target)) return;
      // A menu already closed some other way (Escape, a newer menu) must not
      // take a newer menu down with it.
      if (el.isConnected) closeDropdownMenus();
      document.removeEventListener('mousedown', onDown);
    };
    document.addEventListener('mousedown', onDown);
  }, 0);
}
