// What closing a tab asks, decided from the tab alone: nothing when no text would be lost,
// Save / Don't Save / Cancel for a file tab with unsaved edits, Close / Cancel for a tab
// without a file whose text was never saved. No DOM here.
import type { Choice } from "../base/choiceDialog";
import { lastSlashPart } from "./fileNames";

export type CloseAnswer = "save" | "discard" | "close" | "cancel";

export interface ClosingTab {
  filePath: string | null;
  dirty: boolean;
  readOnly: boolean;
  title: string;
  text: () => string;
}

export interface CloseQuestion {
  question: string;
  choices: Choice<CloseAnswer>[];
}

export function closeQuestion(tab: ClosingTab): CloseQuestion | null {
  if (tab.readOnly || !tab.dirty) return null;
  if (tab.filePath) {
    return {
      question: `Save the changes to ${lastSlashPart(tab.filePath)} before closing?`,
      choices: [
        { value: "save", label: "Save", kind: "primary" },
        { value: "discard", label: "Don't Save", kind: "danger" },
        { value: "cancel", label: "Cancel" },
      ],
    };
  }
  if (tab.text().trim() === "") return null;
  return {
    question: `Close ${tab.title}? Its text has not been saved and will be lost.`,
    choices: [
      { value: "close", label: "Close", kind: "danger" },
      { value: "cancel", label: "Cancel" },
    ],
  };
}
