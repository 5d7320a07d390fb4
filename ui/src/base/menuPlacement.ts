// Where menus open. Pure arithmetic, kept apart from the DOM so it is testable.

/** One axis of a context menu: at the pointer, moved back just enough to stay inside. */
export function contextMenuOffset(pointer: number, viewport: number, menuSize: number): number {
  const room = Math.max(viewport - menuSize, 0);
  return Math.max(0, Math.min(pointer, room));
}

export const DROPDOWN_WIDTH_ALLOWANCE = 240;

/** The left edge of a drop-down under an anchor. */
export function dropdownLeft(anchorLeft: number, windowWidth: number): number {
  return Math.min(anchorLeft, windowWidth - DROPDOWN_WIDTH_ALLOWANCE);
}
