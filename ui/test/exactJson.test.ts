import { afterEach, describe, expect, it } from 'vitest';
import { ExactNumber, exactJsonText, numbersSurviveDoubles, parseExactJson } from '../src/ipc/exactJson';
import { invokeExact, NOT_JSON_TEXT } from '../src/ipc/bridge';
import { ipcClient } from '../src/ipc/client';
import { normaliseResult } from '../src/ipc/execOutcome';

const exact = (text: string) => new ExactNumber(text);

describe('parseExactJson', () => {
  it.each<[string, unknown]>([
    ['9223372036854775807', exact('9223372036854775807')],
    ['-9223372036854775808', exact('-9223372036854775808')],
    ['9007199254740993', exact('9007199254740993')],
    ['18446744073709551615', exact('18446744073709551615')],
    ['123.4500', exact('123.4500')],
    ['1.0', exact('1.0')],
    ['1e5', exact('1e5')],
    ['1E+2', exact('1E+2')],
    ['-0', exact('-0')],
    ['0.1234567890123456789', exact('0.1234567890123456789')],
    // Numbers a double gives back as written stay plain numbers.
    ['9007199254740991', 9007199254740991],
    ['123456789012345', 123456789012345],
    ['-12', -12],
    ['0', 0],
    ['1.5', 1.5],
    ['0.1', 0.1],
    ['1e+21', 1e21],
  ])('reads %s', (text, value) => {
    expect(parseExactJson(text)).toEqual(value);
    expect(parseExactJson(`[${text}]`)).toEqual([value]);
    expect(parseExactJson(`{"k": ${text}}`)).toEqual({ k: value });
  });

  it('reads a reply with a big integer like JSON.parse, but with the digits kept', () => {
    const text =
      '{"results":[{"columns":["b","t","j"],"rows":[[9223372036854775807,"tab\\there \\"q\\" \\\\ \\u00e9 \\ud83d\\ude00",' +
      '{"n":123.4500,"s":[1,true,false,null,{}],"e":[]}],[1,"",null]],"duration_ms":3,"rows_affected":null,"messages":[]}],"error":null}';
    const v = parseExactJson(text) as { results: { rows: unknown[][] }[] };
    const plain = JSON.parse(text);
    plain.results[0].rows[0][0] = exact('9223372036854775807');
    plain.results[0].rows[0][2].n = exact('123.4500');
    expect(v).toEqual(plain);
    expect(exactJsonText(v)).toBe(text.replace('\\u00e9 \\ud83d\\ude00', 'é 😀'));
  });

  it('keeps a member named __proto__ as data, as JSON.parse does', () => {
    for (const text of ['{"__proto__":{"x":1},"a":1}', '{"__proto__":{"x":1},"a":1.50}']) {
      const v = parseExactJson(text) as Record<string, unknown>;
      expect(Object.keys(v)).toEqual(['__proto__', 'a']);
      expect(Object.getPrototypeOf(v)).toBe(Object.prototype);
      expect((v as { x?: unknown }).x).toBeUndefined();
    }
  });

  it('reads deep nesting without running out of stack', () => {
    const depth = 100_000;
    const text = '['.repeat(depth) + '1.50' + ']'.repeat(depth);
    let v = parseExactJson(text);
    for (let i = 0; i < depth; i++) v = (v as unknown[])[0];
    expect(v).toEqual(exact('1.50'));
  });

  it.each(['', '[1,]', '{"a" 1}', '[1.50', '{"a":1.50,}', 'tru', '[1.50] x', '"open', '[--1.5]', '[1.5.5e]'])(
    'fails on %j',
    (text) => {
      expect(() => parseExactJson(text)).toThrow(SyntaxError);
    },
  );

  it('tells which texts the engine parser may read: a digit-like text inside a string only costs time', () => {
    expect(numbersSurviveDoubles('{"a":[1,2.5,-3,"9223372036854775807"]}')).toBe(true);
    expect(numbersSurviveDoubles('[9223372036854775807]')).toBe(false);
    expect(numbersSurviveDoubles('[ -0 ]')).toBe(false);
    expect(numbersSurviveDoubles('{"a": 1.50}')).toBe(false);
    expect(parseExactJson('["x,1.50"]')).toEqual(['x,1.50']);
  });
});

describe('exactJsonText', () => {
  it.each<[unknown, number]>([
    [{ a: [1, 'x"y', null, true, { b: {} }, []], c: 'é\u2028\ud800' }, 0],
    [{ a: [1, 'x"y', null, true, { b: {} }, []], c: 'é' }, 2],
    [[[], {}, [1, [2]]], 2],
    ['plain', 2],
  ])('writes %j as JSON.stringify does (indent %i)', (v, indent) => {
    expect(exactJsonText(v, indent)).toBe(indent ? JSON.stringify(v, null, indent) : JSON.stringify(v));
  });

  it('writes exact numbers as their digits, nested too', () => {
    expect(exactJsonText({ n: exact('123.4500'), l: [exact('9223372036854775807')] })).toBe('{"n":123.4500,"l":[9223372036854775807]}');
    expect(exactJsonText([exact('-0')], 2)).toBe('[\n  -0\n]');
  });
});

describe('invokeExact', () => {
  const w = globalThis as unknown as { window?: { __dunmarrow?: unknown } };
  afterEach(() => {
    delete w.window;
  });

  function install(primitive: unknown) {
    w.window = { __dunmarrow: primitive };
  }

  it('reads the reply text with every digit, for execute_query and execute_query_raw', async () => {
    const sent: unknown[] = [];
    install({
      invoke: () => Promise.reject('the parsed call is not used'),
      invokeText: (cmd: string, args: unknown) => {
        sent.push([cmd, args]);
        const set = '{"columns":["b"],"rows":[[9223372036854775807]],"duration_ms":1,"rows_affected":null,"messages":null}';
        return Promise.resolve(cmd === 'execute_query' ? `{"results":[${set}],"error":null}` : `[${set}]`);
      },
    });
    const sets = await ipcClient.executeQuery('c1', 'SELECT 1');
    expect(sets[0].rows.cell(0, 0)).toEqual(exact('9223372036854775807'));
    expect(sets[0].messages).toEqual([]);
    const raw = await ipcClient.executeQueryRaw('c1', 'SELECT 2');
    expect(normaliseResult(raw[0]).rows.cell(0, 0)).toEqual(exact('9223372036854775807'));
    expect(raw[0].messages).toBeNull();
    expect(sent).toEqual([
      ['execute_query', { id: 'c1', sql: 'SELECT 1' }],
      ['execute_query_raw', { id: 'c1', sql: 'SELECT 2' }],
    ]);
  });

  it('rejects with plain texts: the core\'s failure, and a reply that is not JSON', async () => {
    install({ invoke: () => Promise.resolve(null), invokeText: (cmd: string) => (cmd === 'bad' ? Promise.resolve('{') : Promise.reject(new Error('boom'))) });
    await expect(invokeExact('bad')).rejects.toBe(NOT_JSON_TEXT);
    await expect(invokeExact('fail')).rejects.toBe('boom');
  });

  it('uses the parsed call of a primitive without the text call', async () => {
    install({ invoke: () => Promise.resolve({ results: [], error: null }) });
    expect(await ipcClient.executeQuery('c1', 'SELECT 1')).toEqual([]);
  });
});
