// The workbook of one result set: the sheet "Results" with every row in the
// order received, and the sheet "Query" with the SQL text of the run.
import ExcelJS from "exceljs";
import { columnWidth, querySheetText, sheetValue } from "./xlsxCells";

export { XLSX_MEDIA_TYPE } from "./xlsxMediaType";

export interface WorkbookInput {
  columns: string[];
  rows: unknown[][];
}

export async function buildWorkbook(result: WorkbookInput, sql: string): Promise<Uint8Array> {
  const workbook = new ExcelJS.Workbook();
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
