// The editor's right-click menu items (no editor API, so the first chunk can name them).
import type { ContextMenuItem } from "../base/menus";

export interface EditorMenuActions {
  run(): void;
  gotoDefinition(): void;
  cut(): void;
  copy(): void;
  paste(): void;
  selectAll(): void;
}

export function editorMenuItems(hasSelection: boolean, a: EditorMenuActions): ContextMenuItem[] {
  return [
    { label: "Run selection/statement", action: a.run },
    { label: "Go to definition", action: a.gotoDefinition },
    { separator: true },
    { label: "Cut", action: a.cut, disabled: !hasSelection },
    { label: "Copy", action: a.copy, disabled: !hasSelection },
    { label: "Paste", action: a.paste },
    { separator: true },
    { label: "Select all", action: a.selectAll },
  ];
}
