// The dialog that asks for the target table of an INSERT export, then copies
// the statements or downloads them as a file.
import { page } from "../state";
import { byId } from "../base/dom";
import { showToast } from "../base/toast";
import { failureText } from "../ipc/rejectionText";
import type { QueryResult } from "./types";
import type { SqlEngine } from "./insertExporter";
import { findFromTable } from "./fromTableFinder";
import { writeClipboard } from "./clipboard";
import { downloadText, insertsInSlices } from "./exportDispatch";
import { downloadName } from "./exportRegistry";

let onClose: (() => void) | null = null;
let enterWired = false;

/**
 * Enter in the table field exports: the form's implicit submission would press its first submit
 * button, which is Cancel.
 */
function wireEnter(field: HTMLInputElement): void {
  if (enterWired) return;
  enterWired = true;
  field.addEventListener("keydown", (event) => {
    if (event.key !== "Enter" || event.isComposing || event.shiftKey || event.ctrlKey || event.altKey || event.metaKey) return;
    event.preventDefault();
    byId<HTMLButtonElement>("inserts-ok").click();
  });
}

export function openInsertDialog(result: QueryResult, mode: "copy" | "download"): void {
  const dialog = byId<HTMLDialogElement>("inserts-dialog");
  const field = byId<HTMLInputElement>("inserts-table");
  byId("inserts-dialog-title").textContent = mode === "copy" ? "Copy as INSERT statements" : "Export as INSERT statements";
  byId("inserts-ok").textContent = mode === "copy" ? "Copy" : "Export";
  field.value = findFromTable(page.lastRunSql) ?? "results";
  wireEnter(field);
  if (onClose) dialog.removeEventListener("close", onClose);
  // A closing by Cancel or Escape leaves an earlier "ok" behind; start each opening clean.
  dialog.returnValue = "";
  const handler = () => {
    dialog.removeEventListener("close", handler);
    if (onClose === handler) onClose = null;
    if (dialog.returnValue !== "ok") return;
    const name = field.value.trim() || "results";
    const engine = (page.tabManager?.active()?.connection?.kind ?? null) as SqlEngine;
    insertsInSlices(result, name, engine).then(
      (parts) => {
        if (mode === "copy") {
          return writeClipboard(parts.join("")).then(
            () => showToast("Copied as SQL INSERTs"),
            (err: unknown) => showToast(`Copy failed: ${failureText(err)}`),
          );
        }
        downloadText(parts, downloadName("sql", new Date(), "dunmarrow-inserts-"), "text/plain");
      },
      (err: unknown) => showToast(`Export failed: ${failureText(err)}`),
    );
  };
  onClose = handler;
  dialog.addEventListener("close", handler);
  if (!dialog.open) dialog.showModal();
  field.focus();
  field.select();
}
