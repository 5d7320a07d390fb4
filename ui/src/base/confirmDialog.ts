// A small modal question with a cancel and a confirm button, built on demand.
import { makeElement } from "./dom";

export function confirmDialog(question: string, confirmLabel: string): Promise<boolean> {
  document.getElementById("confirm-dialog")?.remove();
  return new Promise((resolve) => {
    const dialog = makeElement("dialog", "confirm-dialog");
    dialog.id = "confirm-dialog";
    const text = makeElement("p", "confirm-text", question);
    const actions = makeElement("div", "dialog-actions");
    const cancel = makeElement("button", undefined, "Cancel");
    cancel.type = "button";
    cancel.id = "confirm-cancel";
    const ok = makeElement("button", "danger", confirmLabel);
    ok.type = "button";
    ok.id = "confirm-ok";
    actions.append(cancel, ok);
    dialog.append(text, actions);
    let answer = false;
    cancel.addEventListener("click", () => dialog.close());
    ok.addEventListener("click", () => {
      answer = true;
      dialog.close();
    });
    dialog.addEventListener("close", () => {
      dialog.remove();
      resolve(answer);
    });
    document.body.appendChild(dialog);
    dialog.showModal();
    cancel.focus();
  });
}
