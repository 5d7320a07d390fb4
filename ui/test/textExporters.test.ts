import { describe, expect, it } from 'vitest';
import { formatResult, formatCsv, formatTsv, type TextFormat } from '../src/results/textExporters';
import { downloadName, downloadStamp, EXPORT_FORMATS } from '../src/results/exportRegistry';
import type { QueryResult } from '../src/results/types';
import { ExactNumber } from '../src/ipc/exactJson';
import { arrayRows } from '../src/ipc/resultRows';

function result(columns: string[], rows: unknown[][]): QueryResult {
  return { columns, rows: arrayRows(rows), duration_ms: 1, rows_affected: null, messages: [] };
}

describe('CSV', () => {
  it.each([
    ['a, b', '"a, b"'],
    ['say "hi"', '"say ""hi"""'],
    [null, ''],
    ['line\nbreak', '"line\nbreak"'],
    ['cr\ronly', '"cr\ronly"'],
    [{ a: 1 }, '"{""a"":1}"'],
    [12.5, '12.5'],
    [true, 'true'],
    ['plain', 'plain'],
  ])('writes %j as %j', (cell, field) => {
    expect(formatCsv(result(['c'], [[cell]]))).toBe(`c\r\n${field}`);
  });

  it('joins lines with CRLF and ends without a line break', () => {
    expect(formatCsv(result(['a', 'b'], [[1, 2], [3, null]]))).toBe('a,b\r\n1,2\r\n3,');
  });

  it('quotes header names that need it, so a name with a comma or a line break stays one column', () => {
    expect(formatCsv(result(['a,b\nc', 'say "x"', 'plain'], [[1, 2, 3]]))).toBe('"a,b\nc","say ""x""",plain\r\n1,2,3');
  });

  it('writes a missing cell as an empty field', () => {
    expect(formatCsv(result(['a', 'b'], [[1]]))).toBe('a,b\r\n1,');
  });
});

describe('TSV', () => {
  it.each([
    ['a\tb', 'a b'],
    ['line\nbreak\ttab', 'line break tab'],
    ['crlf\r\nend', 'crlf end'],
    ['lone\rcr', 'lone cr'],
    [null, ''],
  ])('writes %j as %j', (cell, field) => {
    expect(formatTsv(result(['c'], [[cell]]))).toBe(`c\n${field}`);
  });
});

describe('Markdown', () => {
  it('escapes pipes and flattens line breaks', () => {
    expect(formatResult(result(['x|y', 'n'], [['a|b', 'one\r\ntwo'], [null, 3]]), 'markdown')).toBe(
      '| x\\|y | n |\n| --- | --- |\n| a\\|b | one two |\n|  | 3 |',
    );
  });

  it.each([
    ['a\\|b', 'a\\\\\\|b'],
    ['C:\\dir\\*.txt', 'C:\\\\dir\\\\\\*.txt'],
    ['__proto__', '\\_\\_proto\\_\\_'],
    ['*bold* ~~gone~~ `code`', '\\*bold\\* \\~\\~gone\\~\\~ \\`code\\`'],
    ['[link](x) <b> &amp;', '\\[link\\](x) \\<b\\> \\&amp;'],
    ['lone\rcr\nlf', 'lone cr lf'],
    ['2024-03-05 1.50 #1', '2024-03-05 1.50 #1'],
  ])('writes %j as %j', (cell, written) => {
    expect(formatResult(result(['c'], [[cell]]), 'markdown').split('\n')[2]).toBe(`| ${written} |`);
  });
});

describe('JSON', () => {
  it('keeps JSON values as values and indents like a whole-list stringify', () => {
    const r = result(['id', 'doc', 'gone'], [[1, { a: [1, 2], b: 'x"y' }, null], [2, 'text', undefined]]);
    const text = formatResult(r, 'json');
    expect(text).toBe(JSON.stringify([{ id: 1, doc: { a: [1, 2], b: 'x"y' }, gone: null }, { id: 2, doc: 'text', gone: null }], null, 2));
    expect(JSON.parse(text)[0].doc).toEqual({ a: [1, 2], b: 'x"y' });
  });

  it('gives a repeated column name the first position and the last value', () => {
    expect(JSON.parse(formatResult(result(['a', 'b', 'a'], [[1, 2, 3]]), 'json'))).toEqual([{ a: 3, b: 2 }]);
    expect(Object.keys(JSON.parse(formatResult(result(['a', 'b', 'a'], [[1, 2, 3]]), 'json'))[0])).toEqual(['a', 'b']);
  });

  it('keeps a column named __proto__, names that look like numbers in column order, and every digit', () => {
    const r = result(['__proto__', 'b', '1'], [[1, new ExactNumber('9223372036854775807'), { n: new ExactNumber('123.4500') }]]);
    const text = formatResult(r, 'json');
    expect(text).toBe('[\n  {\n    "__proto__": 1,\n    "b": 9223372036854775807,\n    "1": {\n      "n": 123.4500\n    }\n  }\n]');
  });

  it('writes an empty result as an empty list', () => {
    expect(formatResult(result(['a'], []), 'json')).toBe('[]');
  });
});

describe('HTML', () => {
  it('escapes names and cells and shows nulls as NULL', () => {
    const text = formatResult(result(['<b>"x"</b>'], [['<script>alert(1)</script> & co'], [null]]), 'html', 'en-US');
    expect(text).toContain('<th>&lt;b&gt;&quot;x&quot;&lt;/b&gt;</th>');
    expect(text).toContain('<tr><td>&lt;script&gt;alert(1)&lt;/script&gt; &amp; co</td></tr>\n<tr><td>NULL</td></tr>');
    expect(text).not.toContain('<script>');
    expect(text.split('\n')[0]).toBe('<!doctype html>');
    expect(text).toContain('<body><div class="meta">2 rows</div>');
    expect(text.endsWith('</tbody></table></body></html>')).toBe(true);
  });

  it('groups the row count by locale', () => {
    const rows = Array.from({ length: 1234 }, (_, i) => [i]);
    expect(formatResult(result(['n'], rows), 'html', 'en-US')).toContain('>1,234 rows</div>');
  });
});

describe('every row is exported', () => {
  it.each(['csv', 'tsv', 'markdown', 'json', 'html'] as TextFormat[])('%s writes all 6,000 rows, past the grid limit', (key) => {
    const rows = Array.from({ length: 6000 }, (_, i) => [i, `r${i}`]);
    const text = formatResult(result(['id', 'name'], rows), key);
    expect(text).toContain('r5999');
    expect(text).toContain('r0');
  });
});

describe('download names', () => {
  it('stamps the UTC time whatever the local zone', () => {
    const at = new Date(Date.UTC(2024, 2, 5, 14, 7, 9));
    expect(downloadStamp(at)).toBe('2024-03-05-14-07-09');
    expect(downloadName('csv', at)).toBe('dunmarrow-2024-03-05-14-07-09.csv');
    expect(downloadName('sql', at, 'dunmarrow-inserts-')).toBe('dunmarrow-inserts-2024-03-05-14-07-09.sql');
  });

  it('lists the formats in menu order with their extensions', () => {
    expect(EXPORT_FORMATS.map((f) => `${f.key}.${f.extension}`)).toEqual(['csv.csv', 'tsv.tsv', 'markdown.md', 'json.json', 'html.html', 'inserts.sql']);
  });
});
