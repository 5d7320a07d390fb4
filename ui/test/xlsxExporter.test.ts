import { describe, expect, it } from 'vitest';
import ExcelJS from 'exceljs';
import { buildWorkbook } from '../src/results/xlsxExporter';
import { CELL_LIMIT, columnWidth, querySheetText, sheetValue } from '../src/results/xlsxCells';
import { cellXmlText, sharedStringsXml } from '../src/results/xlsxText';

describe('workbook cells', () => {
  it.each<[unknown, unknown]>([
    [null, null],
    [undefined, null],
    [42.5, 42.5],
    [true, true],
    ['12.30', '12.30'],
    [{ a: 1 }, '{"a":1}'],
  ])('%j becomes %j', (v, cell) => expect(sheetValue(v)).toEqual(cell));

  it('cuts the query at the cell limit with the marker line', () => {
    const cut = querySheetText('x'.repeat(40_000));
    expect(cut).toHaveLength(32_767);
    expect(cut.endsWith('\n-- [Query truncated: Excel cells hold at most 32,767 characters.]')).toBe(true);
    expect(cut.startsWith('x'.repeat(32_701) + '\n')).toBe(true);
    expect(querySheetText('y'.repeat(32_767))).toBe('y'.repeat(32_767));
  });

  it('cuts a result cell over the limit with a visible marker, never inside a surrogate pair', () => {
    const cut = sheetValue('a' + '😀'.repeat(20_000)) as string;
    expect(cut.length).toBeLessThanOrEqual(CELL_LIMIT);
    expect(cut).toMatch(/truncated/);
    expect(/[\ud800-\udbff](?![\udc00-\udfff])/.test(cut)).toBe(false);
    expect(sheetValue('z'.repeat(CELL_LIMIT))).toBe('z'.repeat(CELL_LIMIT));
  });

  it('sizes columns from their names between 12 and 50', () => {
    expect(columnWidth('id')).toBe(12);
    expect(columnWidth('a'.repeat(20))).toBe(22);
    expect(columnWidth('a'.repeat(60))).toBe(50);
  });
});

describe('buildWorkbook', () => {
  it('writes every row with its type and the query on its own sheet', async () => {
    const rows = Array.from({ length: 6000 }, (_, i) => [i, i % 2 === 0, i % 3 === 0 ? null : `n${i}`, '1.50']);
    const bytes = await buildWorkbook({ columns: ['id', 'flag', 'name', 'price'], rows }, 'SELECT * FROM t');
    const book = new ExcelJS.Workbook();
    await book.xlsx.load(bytes.buffer as ArrayBuffer);
    const results = book.getWorksheet('Results')!;
    expect(book.worksheets.map((w) => w.name)).toEqual(['Results', 'Query']);
    expect(results.rowCount).toBe(6001);
    expect(results.getRow(1).font?.bold).toBe(true);
    expect(results.getRow(2).values).toEqual([undefined, 0, true, undefined, '1.50']);
    expect(results.getCell('C3').value).toBe('n1');
    expect(results.getCell('C2').value).toBeNull();
    expect(results.getColumn(1).width).toBe(12);
    const query = book.getWorksheet('Query')!;
    expect(query.getCell('A1').value).toBe('SELECT * FROM t');
    expect(query.getCell('A1').alignment).toMatchObject({ wrapText: true, vertical: 'top' });
    expect(query.getColumn(1).width).toBe(120);
  });
});

const NASTY = [
  'lone\rcr',
  'crlf\r\nand\n\rback\r\r',
  'nul\0inside',
  Array.from({ length: 32 }, (_, i) => String.fromCharCode(i)).join('') + '\x7f\x85',
  '_x000D_ typed, _x005F_ too, _X000D_ and _x00_',
  '_xABCD\0 then _x12\r',
  'ends _x0041',
  'not XML: \ufffe\uffff, a lone \ud800 and \udc00, a pair 😀',
  '<a href="x">&amp;</a> ]]>',
  '  spaces kept  ',
];

describe('cell text in the workbook XML', () => {
  it.each<[string, string]>([
    ['a\rb', 'a&#13;b'],
    ['a\r\nb', 'a&#13;\nb'],
    ['\0\x1f', '_x0000__x001F_'],
    ['tab\tlf\n', 'tab\tlf\n'],
    ['_x000D_', '_x005F_x000D_'],
    ['\uffff', '_xFFFF_'],
    ['😀', '😀'],
  ])('%j is written %j', (text, xml) => expect(cellXmlText(text)).toBe(xml));

  // The library's reader decodes each `_xHHHH_` as the format says, after XML has read the text.
  it('reads back exactly through a reader that decodes the format escapes', async () => {
    const bytes = await buildWorkbook({ columns: ['t\r'], rows: NASTY.map((t) => [t]) }, 'SELECT 1\r\n-- _x000D_\0');
    const book = new ExcelJS.Workbook();
    await book.xlsx.load(bytes.buffer as ArrayBuffer);
    const results = book.getWorksheet('Results')!;
    expect(results.getCell('A1').value).toBe('t\r');
    expect(NASTY.map((_, i) => results.getCell(i + 2, 1).value)).toEqual(NASTY);
    expect(book.getWorksheet('Query')!.getCell('A1').value).toBe('SELECT 1\r\n-- _x000D_\0');
  });

  it('refuses a string table entry that is not plain text', () => {
    expect(() => sharedStringsXml([{ richText: [] }], 1)).toThrow(/not plain text/);
  });
});
