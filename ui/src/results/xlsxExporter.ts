// The workbook of one result set: the sheet "Results" with every row in the
// order received, and the sheet "Query" with the SQL text of the run.
import ExcelJS from "exceljs";
import { columnWidth, querySheetText, sheetValue } from "./xlsxCells";
import { sharedStringsXml } from "./xlsxText";

export { XLSX_MEDIA_TYPE } from "./xlsxMediaType";

export interface WorkbookInput {
  columns: string[];
  /** Rows as arrays (what the worker receives) or a result's row store. */
  rows: Iterable<readonly unknown[]>;
}

interface StringTable {
  values: unknown[];
  count: number;
}
type ZipSink = { append(data: string, options: { name: string }): void };
type StringTableWriter = (zip: ZipSink, model: { sharedStrings?: StringTable }) => Promise<void>;

/**
 * Has the workbook write its string table with `sharedStringsXml`: the library's own writer
 * turns a carriage return into a line feed and drops other control characters. Every text cell
 * (names, values, the query) goes through that table.
 */
function keepEveryCharacter(workbook: ExcelJS.Workbook): void {
  const writer = workbook.xlsx as unknown as { addSharedStrings?: StringTableWriter };
  if (typeof writer.addSharedStrings !== "function") {
    throw new Error("the XLSX writer has no string table step to keep control characters with");
  }
  writer.addSharedStrings = async (zip, model) => {
    const table = model.sharedStrings;
    if (table && table.count) zip.append(sharedStringsXml(table.values, table.count), { name: "xl/sharedStrings.xml" });
  };
}

export async function buildWorkbook(result: WorkbookInput, sql: string): Promise<Uint8Array> {
  const workbook = new ExcelJS.Workbook();
  keepEveryCharacter(workbook);
  const sheet = workbook.addWorksheet("Results");
  sheet.addRow(result.columns);
  sheet.getRow(1).font = { bold: true };
  const width = result.columns.length;
  for (const row of result.rows) {
    const cells = new Array(width);
    for (let i = 0; i < width; i++) cells[i] = sheetValue(row[i]);
    sheet.addRow(cells);
  }
  result.columns.forEach((name, i) => {
    sheet.getColumn(i + 1).width = columnWidth(name);
  });
  const query = workbook.addWorksheet("Query");
  query.getColumn(1).width = 120;
  const a1 = query.getCell("A1");
  a1.value = querySheetText(sql);
  a1.alignment = { wrapText: true, vertical: "top" };
  const buffer = await workbook.xlsx.writeBuffer();
  return new Uint8Array(buffer as ArrayBuffer);
}
