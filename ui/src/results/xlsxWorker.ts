// Builds workbooks off the page's main thread, so the window keeps painting
// while a big result is written. Rows arrive in slices, then one build order.
import { buildWorkbook } from "./xlsxExporter";

type Message =
  | { type: "rows"; rows: unknown[][] }
  | { type: "build"; columns: string[]; sql: string };

let rows: unknown[][] = [];

self.onmessage = (event: MessageEvent<Message>) => {
  const msg = event.data;
  if (msg.type === "rows") {
    for (const r of msg.rows) rows.push(r);
    return;
  }
  const all = rows;
  rows = [];
  buildWorkbook({ columns: msg.columns, rows: all }, msg.sql).then(
    (bytes) => (self as unknown as Worker).postMessage({ ok: true, bytes }, [bytes.buffer]),
    (err: unknown) => (self as unknown as Worker).postMessage({ ok: false, error: err instanceof Error ? err.message : String(err) }),
  );
};
