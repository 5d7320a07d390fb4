// A cell's text as the workbook's XML holds it. XML reads a raw carriage return as a line feed
// and cannot hold most control characters at all, so those need their own forms:
// - a carriage return is a character reference, which XML keeps as written;
// - a code unit XML 1.0 cannot carry (C0 controls but tab, line feed and carriage return;
//   U+FFFE, U+FFFF; a surrogate without its pair) is the format's `_xHHHH_` escape;
// - an underscore that would start such an escape in the user's own text is itself escaped
//   (`_x005F_`), so "_x000D_" typed by a user reads back as typed.

// eslint-disable-next-line no-control-regex
// A whole surrogate pair matches first and stays as it is; a surrogate left over is alone.
const SPECIAL = /[&<>\r\0-\x08\x0b\x0c\x0e-\x1f\ufffe\uffff]|[\ud800-\udbff][\udc00-\udfff]|[\ud800-\udfff]|_(?=x[0-9A-Fa-f]{4})/g;

function escaped(ch: string): string {
  if (ch.length === 2) return ch;
  switch (ch) {
    case "&":
      return "&amp;";
    case "<":
      return "&lt;";
    case ">":
      return "&gt;";
    case "\r":
      return "&#13;";
    case "_":
      return "_x005F_";
    default:
      return `_x${ch.charCodeAt(0).toString(16).toUpperCase().padStart(4, "0")}_`;
  }
}

/** The content of a `<t>` element that reads back as exactly `text`. */
export function cellXmlText(text: string): string {
  return text.replace(SPECIAL, escaped);
}

/**
 * The workbook's shared string table. Every value is plain text (the export writes no rich
 * text); `count` is how many cells refer to the table.
 */
export function sharedStringsXml(values: readonly unknown[], count: number): string {
  const parts = new Array<string>(values.length);
  for (let i = 0; i < values.length; i++) {
    const v = values[i];
    if (typeof v !== "string") throw new Error(`the workbook's string ${i} is not plain text`);
    parts[i] = `<si><t xml:space="preserve">${cellXmlText(v)}</t></si>`;
  }
  return (
    '<?xml version="1.0" encoding="UTF-8" standalone="yes"?>\n' +
    `<sst xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main" count="${count}" uniqueCount="${values.length}">` +
    parts.join("") +
    "</sst>"
  );
}
