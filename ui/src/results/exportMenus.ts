// The Copy and Export drop-down menus of the results toolbar.
import { page } from "../state";
import { showDropdownMenu } from "../base/menus";
import { showToast } from "../base/toast";
import { failureText } from "../ipc/rejectionText";
import { currentResult } from "./resultsView";
import { EXPORT_FORMATS } from "./exportRegistry";
import { copyResultAs, downloadResultAs, exportResultAsXlsx } from "./exportDispatch";
import { openInsertDialog } from "./insertDialog";
import type { TextFormat } from "./textExporters";

export function openCopyMenu(anchor: HTMLElement): void {
  const result = currentResult();
  if (!result) {
    showToast("Run a query first");
    return;
  }
  showDropdownMenu(
    anchor,
    EXPORT_FORMATS.map((f) => ({
      label: `Copy as ${f.label}`,
      fn: () => {
        if (f.key === "inserts") {
          openInsertDialog(result, "copy");
          return;
        }
        copyResultAs(result, f.key as TextFormat).then(
          () => showToast(`Copied as ${f.label}`),
          (err: unknown) => showToast(`Copy failed: ${failureText(err)}`),
        );
      },
    })),
  );
}

export function startXlsxExport(): void {
  const result = currentResult();
  if (!result) {
    showToast("Run a query first");
    return;
  }
  exportResultAsXlsx(result, page.lastRunSql).catch((err: unknown) => showToast(`Excel export failed: ${failureText(err)}`));
}

export function openExportMenu(anchor: HTMLElement): void {
  const result = currentResult();
  if (!result) {
    showToast("Run a query first");
    return;
  }
  showDropdownMenu(anchor, [
    {
      label: "Export as Excel",
      hint: "Workbook with the query on its own sheet",
      fn: () => {
        exportResultAsXlsx(result, page.lastRunSql).catch((err: unknown) => showToast(`Excel export failed: ${failureText(err)}`));
      },
    },
    ...EXPORT_FORMATS.map((f) => ({
      label: `Export as ${f.label}`,
      fn: () => {
        if (f.key === "inserts") openInsertDialog(result, "download");
        else void downloadResultAs(result, f.key);
      },
    })),
  ]);
}
