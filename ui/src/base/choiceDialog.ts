// A small modal question with one button per answer, built on demand. Escape, like the last
// (cancelling) choice, answers `cancel`.
import { makeElement } from "./dom";

export interface Choice<T extends string> {
  value: T;
  label: string;
  /** "primary" for the suggested answer, "danger" for one that loses or overwrites work. */
  kind?: "primary" | "danger";
}

export function choiceDialog<T extends string>(question: string, choices: readonly Choice<T>[], cancel: T): Promise<T> {
  document.getElementById("choice-dialog")?.remove();
  return new Promise((resolve) => {
    const dialog = makeElement("dialog", "confirm-dialog");
    dialog.id = "choice-dialog";
    const text = makeElement("p", "confirm-text", question);
    const actions = makeElement("div", "dialog-actions");
    let answer: T = cancel;
    let focus: HTMLButtonElement | null = null;
    for (const choice of choices) {
      const button = makeElement("button", choice.kind, choice.label);
      button.type = "button";
      button.id = `choice-${choice.value}`;
      button.addEventListener("click", () => {
        answer = choice.value;
        dialog.close();
      });
      if (choice.kind === "primary" || (focus === null && choice.value === cancel)) focus = button;
      actions.append(button);
    }
    dialog.append(text, actions);
    dialog.addEventListener("close", () => {
      dialog.remove();
      resolve(answer);
    });
    document.body.appendChild(dialog);
    dialog.showModal();
    focus?.focus();
  });
}
