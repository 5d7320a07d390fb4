import { isTextField } from '../base/dom';
import { closeContextMenu, closeDropdownMenus } from '../base/menus';

export interface GlobalShortcutActions {
  toggleSidebar: () => void;
  runQuery: () => void;
  openSettingsDialog: () => void;
  closeActiveTab: () => void;
}

/** The page-wide key handler; returns a function that removes it. */
export function installGlobalShortcuts(actions: GlobalShortcutActions): () => void {
  const onKeyDown = (e: KeyboardEvent) => {
    const cmdOrCtrl = e.metaKey || e.ctrlKey;
    if (e.key === 'Escape') {
      closeDropdownMenus();
      closeContextMenu();
      return;
    }
    if (cmdOrCtrl && e.code === 'KeyB') {
      e.preventDefault();
      actions.toggleSidebar();
      return;
    }
    if (e.key === 'F5' && !e.metaKey && !e.ctrlKey && !e.altKey && !isTextField(e.target)) {
      e.preventDefault();
      actions.runQuery();
      return;
    }
    // Ctrl+W closes the active tab (asking when that would lose text), not one behind a dialog.
    if (cmdOrCtrl && !e.shiftKey && !e.altKey && e.code === 'KeyW' && !document.querySelector('dialog[open]')) {
      e.preventDefault();
      actions.closeActiveTab();
      return;
    }
    if (cmdOrCtrl && e.code === 'Comma' && !isTextField(e.target)) {
      e.preventDefault();
      actions.openSettingsDialog();
    }
  };
  document.addEventListener('keydown', onKeyDown);
  return () => document.removeEventListener('keydown', onKeyDown);
}
