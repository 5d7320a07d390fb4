// The page shell's shared functions, for every page subsystem.
export { makeElement, byId, maybeById } from './dom';
export { getSettings, getSetting, getRowLimit, updateSettings, subscribeSettings, type Settings, type SurfaceShade } from './settings';
export { applyTheme, currentTheme, applyCurrentTheme, applySettingsToEditor } from './themeApply';
export { findTheme, applyShade, validateTheme, THEMES, type Theme } from './themes';
export { openSettingsDialog } from './settingsDialog';
export { setStatus, setStatusRight, setStatusRightBase, statusRightBase, statusLeftElement } from './status';
export { showToast } from './toast';
export { showContextMenu, closeContextMenu, showDropdownMenu, closeDropdownMenus, type ContextMenuItem, type DropdownItem } from './menus';
export { toolbarCompactLevel, applyToolbarCompaction, observeTabBarCompaction } from './compaction';
export { isTextField } from './shortcuts';
export { showWorkbench, toggleSidebar, applySidebarLayout, applyResultsPaneHeight, clampResultsPaneHeight } from './layout';
