// The export formats in menu order, and the names downloads are given.

export type ExportKey = "csv" | "tsv" | "markdown" | "json" | "html" | "inserts";

export interface ExportFormat {
  key: ExportKey;
  label: string;
  extension: string;
  mediaType: string;
}

export const EXPORT_FORMATS: readonly ExportFormat[] = [
  { key: "csv", label: "CSV", extension: "csv", mediaType: "text/csv" },
  { key: "tsv", label: "TSV (Excel paste)", extension: "tsv", mediaType: "text/tab-separated-values" },
  { key: "markdown", label: "Markdown table", extension: "md", mediaType: "text/markdown" },
  { key: "json", label: "JSON", extension: "json", mediaType: "application/json" },
  { key: "html", label: "HTML table", extension: "html", mediaType: "text/html" },
  { key: "inserts", label: "SQL INSERTs", extension: "sql", mediaType: "text/plain" },
];

export function exportFormat(key: string): ExportFormat | undefined {
  return EXPORT_FORMATS.find((f) => f.key === key);
}

/** The current time in UTC as year-month-day-hour-minute-second, zero-padded. */
export function downloadStamp(now: Date = new Date()): string {
  return now.toISOString().slice(0, 19).replace(/[:T]/g, "-");
}

export function downloadName(extension: string, now: Date = new Date(), prefix = "dunmarrow-"): string {
  return `${prefix}${downloadStamp(now)}.${extension}`;
}
