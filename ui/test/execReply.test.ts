import { describe, expect, it } from 'vitest';
import { parseExecReply } from '../src/ipc/execReply';
import { cellValueText, parseExactJson } from '../src/ipc/exactJson';
import { CompactRows } from '../src/ipc/compactRows';
import { isResultRows, sliceRows } from '../src/ipc/resultRows';

type Sets = { results: { rows: unknown }[] };

/** The reply with every compact row store written out as arrays, to compare with parseExactJson. */
function asArrays(v: unknown): unknown {
  if (isResultRows(v)) return sliceRows(v);
  if (Array.isArray(v)) return v.map(asArrays);
  if (v !== null && typeof v === 'object' && v.constructor === Object) {
    const out: Record<string, unknown> = {};
    for (const [k, member] of Object.entries(v)) {
      Object.defineProperty(out, k, { value: asArrays(member), enumerable: true, writable: true, configurable: true });
    }
    return out;
  }
  return v;
}

const reply = (rows: string, extra = '') =>
  `{"results":[{"columns":["a","b","c"],"rows":${rows},"duration_ms":3,"rows_affected":null,"messages":[]${extra}}],"error":null}`;

describe('parseExecReply', () => {
  it.each<[string, string]>([
    ['scalars', reply('[[1,"x",null],[true,false,-12.5],[0,"",1e21]]')],
    ['digits a double would change', reply('[[9223372036854775807,123.4500,-0],[1E+2,0.1234567890123456789,9007199254740993]]')],
    ['fifteen and sixteen digits', reply('[[123456789012345,1234567890123456,-123456789012345]]')],
    ['escapes', reply('[["tab\\there \\"q\\" \\\\ \\/ \\u00e9 \\ud83d\\ude00","a\\nb","\\u0000"],["plain","é 😀 ","\\\\"]]')],
    ['text after an escaped one', reply('[["a\\"b","c","d\\\\"],["e","f\\u0041","g"]]')],
    ['JSON cells', reply('[[{"n":123.4500,"s":[1,true,false,null,{}],"e":[],"q":"]}\\""},[[[]]],{}],[[1,[2,[3]]],"x",null]]')],
    ['white space everywhere', ` { "results" : [ { "rows" : [ [ 1 , "a" ] , [ ] , [ null ] ] , "columns" : [ "a" ] } ] , "error" : null } `],
    ['ragged and empty rows', reply('[[],[1],[1,2,3,4]]')],
    ['no rows', reply('[]')],
    ['several result sets', '{"results":[{"rows":[[1]]},{"rows":[["two"]]},{"rows":[]}],"error":"boom"}'],
    ['a member named __proto__', reply('[[1]]', ',"__proto__":{"x":1}')],
    ['rows that are not lists of lists', reply('[1,[2]]')],
    ['rows given up on after an escape', reply('[["a\\"b","\\\\"],"c\\"d"]')],
    ['rows of another type', reply('"none"')],
    ['no results member', '{"error":"no connection"}'],
    ['results of another type', '{"results":null,"error":null}'],
    ['another shape', '[1,2,{"rows":[[1]]}]'],
  ])('reads %s as parseExactJson does', (_name, text) => {
    expect(asArrays(parseExecReply(text))).toEqual(parseExactJson(text));
  });

  it('keeps rows read from the reply compact, cell by cell', () => {
    const v = parseExecReply(reply('[[1,"x",null],[true,{"k":[1]},"a\\tb"]]')) as Sets;
    const rows = v.results[0].rows as CompactRows;
    expect(rows).toBeInstanceOf(CompactRows);
    expect(rows.length).toBe(2);
    expect([rows.cell(0, 0), rows.cell(0, 1), rows.cell(0, 2), rows.cell(1, 2)]).toEqual([1, 'x', null, 'a\tb']);
    expect(rows.cell(1, 1)).toEqual({ k: [1] });
    // Past either end, as an array of arrays reads.
    expect([rows.cell(0, 3), rows.cell(2, 0), rows.cell(-1, 0), rows.cell(0, -1)]).toEqual([undefined, undefined, undefined, undefined]);
    expect([...rows]).toEqual([[1, 'x', null], [true, { k: [1] }, 'a\tb']]);
  });

  it("gives each cell's text as cellValueText writes its value", () => {
    const text = reply(
      '[[9223372036854775807,123.4500,-0,1.0,1e5,0.1,-12,0],[true,false,null,"plain","tab\\t\\"q\\"",""],' +
        '[{"n":1.50,"s":[1,null]},[ 1 , 2 ],"\\u00e9"]]',
    );
    const rows = (parseExecReply(text) as Sets).results[0].rows as CompactRows;
    for (let r = 0; r < rows.length; r++) {
      for (let c = 0; c <= rows.row(r).length; c++) {
        expect(rows.text(r, c), `row ${r} column ${c}`).toBe(cellValueText(rows.cell(r, c)));
        expect(rows.text(r, c, 'NULL')).toBe(cellValueText(rows.cell(r, c), 'NULL'));
      }
    }
    expect(rows.text(5, 0, 'none')).toBe('none');
  });

  it('reads many rows as JSON.parse does', () => {
    // Enough cells to fill more than one of the stores' chunks (65,536 cells each).
    const cells = (r: number) => [r, `row ${r}`, r % 7 === 0 ? null : r / 8, r % 3 === 0, `q"${r}\\`];
    const rows = Array.from({ length: 15000 }, (_, r) => cells(r));
    const text = JSON.stringify({ results: [{ columns: ['a', 'b', 'c', 'd', 'e'], rows }], error: null });
    const v = parseExecReply(text) as Sets;
    expect(sliceRows(v.results[0].rows as CompactRows)).toEqual(rows);
  });

  it.each([
    reply('[[1,]]'),
    reply('[[1 2]]'),
    reply('[[01]]'),
    reply('[[1.]]'),
    reply('[[-]]'),
    reply('[[1e]]'),
    reply('[[nul]]'),
    reply('[["\\x"]]'),
    reply('[["\\u12g4"]]'),
    reply('[["open]]'),
    reply('[[{"a" 1}]]'),
    reply('[[{"a":1,}]]'),
    reply('[[[1}]]'),
    reply('[[1]'),
    reply('[[1]]') + 'x',
    '{"results":[{"rows":[[1]]}',
    '',
  ])('fails on text that is not JSON: %s', (text) => {
    expect(() => parseExecReply(text)).toThrow(SyntaxError);
  });
});
