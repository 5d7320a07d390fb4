// The ground of the page: the shared functions every area uses. Nothing here
// imports an area or the boot.
export { makeElement, byId, maybeById, isTextField } from './dom';
export { getSettings, getSetting, getRowLimit, updateSettings, subscribeSettings, type Settings, type SurfaceShade } from './settings';
export { findTheme, applyShade, validateTheme, editorThemeData, DARCULA, THEMES, type Theme } from './themes';
export { setStatus, setStatusRight, setStatusRightBase, statusRightBase, statusLeftElement } from './status';
export { showToast } from './toast';
export { showContextMenu, closeContextMenu, showDropdownMenu, closeDropdownMenus, type ContextMenuItem, type DropdownItem } from './menus';
export { CONNECTION_COLORS, DEFAULT_DOT_COLOR, normalizeColor, tabColor } from './colors';
export { readStoredJson, writeStoredJson } from './storage';
export { loadSidebarState, saveSidebarState, loadResultsPaneState, saveResultsPaneState } from './layoutStore';
export { confirmDialog } from './confirmDialog';
export { choiceDialog, type Choice } from './choiceDialog';
