// The media type of XLSX workbooks (kept apart so the page need not load the spreadsheet library).
export const XLSX_MEDIA_TYPE = "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet";
