// Getting exports out of the page: file downloads, the clipboard, and the
// workbook, which is built in a worker. Big results are written in slices so
// the window keeps painting while they are.
import type { QueryResult } from "./types";
import { textLayout, type TextFormat } from "./textExporters";
import { downloadName, exportFormat } from "./exportRegistry";
import { writeClipboard } from "./clipboard";
import { INSERT_SEPARATOR, insertStatements, type SqlEngine } from "./insertExporter";
import { XLSX_MEDIA_TYPE } from "./xlsxMediaType";
import { sheetRow } from "./xlsxCells";
import { sliceRows } from "../ipc/resultRows";

const SLICE_MS = 12;
const RELEASE_AFTER_MS = 5000;

/** Lets the page paint and handle input before the next slice of work. */
function yieldToPage(): Promise<void> {
  return new Promise((resolve) => {
    const channel = new MessageChannel();
    channel.port1.onmessage = () => resolve();
    channel.port2.postMessage(null);
  });
}

/** The INSERT statements of a result, built a few batches at a time between paints. */
export async function insertsInSlices(result: QueryResult, table: string, engine: SqlEngine): Promise<string[]> {
  const parts: string[] = [];
  let sliceStart = performance.now();
  for (const statement of insertStatements(result, table, engine)) {
    if (parts.length > 0) parts.push(INSERT_SEPARATOR);
    parts.push(statement);
    if (performance.now() - sliceStart > SLICE_MS) {
      await yieldToPage();
      sliceStart = performance.now();
    }
  }
  return parts;
}

/** The export of a whole result as a few large texts whose concatenation is the export. */
export async function formatInSlices(result: QueryResult, key: TextFormat): Promise<string[]> {
  const layout = textLayout(result, key);
  const parts: string[] = [];
  let pieces: string[] = [...layout.head];
  const flush = () => {
    if (pieces.length === 0) return;
    if (parts.length > 0) parts.push(layout.separator);
    parts.push(pieces.join(layout.separator));
    pieces = [];
  };
  let sliceStart = performance.now();
  const count = result.rows.length;
  for (let i = 0; i < count; i++) {
    pieces.push(layout.row(i));
    if ((i & 127) === 127 && performance.now() - sliceStart > SLICE_MS) {
      flush();
      await yieldToPage();
      sliceStart = performance.now();
    }
  }
  pieces.push(...layout.tail);
  flush();
  return parts;
}

function offerDownload(blob: Blob, name: string): void {
  const url = URL.createObjectURL(blob);
  const link = document.createElement("a");
  link.href = url;
  link.download = name;
  link.style.display = "none";
  document.body.appendChild(link);
  link.click();
  link.remove();
  setTimeout(() => URL.revokeObjectURL(url), RELEASE_AFTER_MS);
}

export function downloadText(text: string | string[], name: string, type: string): void {
  offerDownload(new Blob(Array.isArray(text) ? text : [text], { type: `${type};charset=utf-8` }), name);
}

/** Downloads one text format of the whole result; completes when the download is offered. */
export async function downloadResultAs(result: QueryResult, key: string): Promise<void> {
  const format = exportFormat(key);
  if (!format || format.key === "inserts") return;
  // Timing marks for the export benchmark; they cost nothing.
  performance.mark("dunmarrow:export-start");
  const parts = await formatInSlices(result, format.key as TextFormat);
  performance.mark("dunmarrow:export-formatted");
  downloadText(parts, downloadName(format.extension), format.mediaType);
  performance.mark("dunmarrow:export-offered");
}

export async function copyResultAs(result: QueryResult, key: TextFormat): Promise<void> {
  const parts = await formatInSlices(result, key);
  await writeClipboard(parts.join(""));
}

let worker: Worker | null = null;
let queue: Promise<unknown> = Promise.resolve();

function xlsxWorker(): Worker {
  if (!worker) worker = new Worker(new URL("./xlsxWorker.ts", import.meta.url), { type: "module" });
  return worker;
}

async function buildInWorker(result: QueryResult, sql: string): Promise<Uint8Array> {
  const w = xlsxWorker();
  const done = new Promise<Uint8Array>((resolve, reject) => {
    w.onmessage = (event: MessageEvent<{ ok: boolean; bytes?: Uint8Array; error?: string }>) => {
      if (event.data.ok && event.data.bytes) resolve(event.data.bytes);
      else reject(new Error(event.data.error ?? "the workbook could not be written"));
    };
    w.onerror = (event) => {
      worker = null;
      reject(new Error(event.message || "the workbook worker failed"));
    };
  });
  // Rows cross in slices: copying all of them at once would hold the page.
  const slice = 2000;
  for (let i = 0; i < result.rows.length; i += slice) {
    w.postMessage({ type: "rows", rows: sliceRows(result.rows, i, i + slice).map(sheetRow) });
    if (i + slice < result.rows.length) await yieldToPage();
  }
  w.postMessage({ type: "build", columns: result.columns, sql });
  return done;
}

export async function buildWorkbookBytes(result: QueryResult, sql: string): Promise<Uint8Array> {
  // One workbook at a time through the one worker.
  const run = queue.then(() => buildInWorker(result, sql));
  queue = run.catch(() => undefined);
  return run;
}

/** Builds the workbook and offers it as a download; fails with the library's failure. */
export async function exportResultAsXlsx(result: QueryResult, sql: string): Promise<void> {
  performance.mark("dunmarrow:export-start");
  const bytes = await buildWorkbookBytes(result, sql);
  offerDownload(new Blob([bytes as BlobPart], { type: XLSX_MEDIA_TYPE }), downloadName("xlsx"));
  performance.mark("dunmarrow:export-offered");
}
