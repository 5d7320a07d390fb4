// A plain text field in the editor's place while the editor's chunk is on its way: the
// active tab's text shows at once and what the user types goes into the tab's stand-in
// model, so no keystroke is lost; the editor takes over the text and the caret on arrival.
import type { monaco } from "./monaco";

type TextModel = monaco.editor.ITextModel;

let field: HTMLTextAreaElement | null = null;
let bound: TextModel | null = null;

export function showTextStandIn(container: HTMLElement, model: TextModel, readOnly: boolean): void {
  if (!field) {
    field = document.createElement("textarea");
    field.id = "editor-standin";
    field.className = "editor-standin";
    field.spellcheck = false;
    field.setAttribute("aria-label", "Query text");
    field.addEventListener("input", () => {
      if (field && bound && !bound.isDisposed()) bound.setValue(field.value);
    });
  }
  if (field.parentElement !== container) container.appendChild(field);
  if (bound !== model) {
    bound = model;
    field.value = model.getValue();
  }
  field.readOnly = readOnly;
  field.focus({ preventScroll: true });
}

export function hideTextStandIn(): void {
  bound = null;
  field?.remove();
}

/** Removes the field; returns the caret offset and whether it had the focus, or null when none was shown. */
export function takeTextStandIn(): { model: TextModel; offset: number; focused: boolean } | null {
  if (!field || !bound || !field.isConnected) {
    hideTextStandIn();
    return null;
  }
  if (!bound.isDisposed()) bound.setValue(field.value);
  const taken = { model: bound, offset: field.selectionStart ?? 0, focused: document.activeElement === field };
  hideTextStandIn();
  field = null;
  return taken;
}
