import { describe, expect, it } from 'vitest';
import { applyShade, DARCULA, editorThemeData, findTheme, THEMES, validateTheme, type Theme } from '../src/base/themes';

function clone(t: Theme): Theme {
  return JSON.parse(JSON.stringify(t)) as Theme;
}

describe('built-in theme', () => {
  it('is valid and is the only theme', () => {
    expect(THEMES.map((t) => t.id)).toEqual(['darcula']);
    expect(validateTheme(DARCULA)).toEqual([]);
    expect(DARCULA.colors.tokenRules).toHaveLength(17);
    expect(findTheme('darcula')).toBe(DARCULA);
    expect(findTheme('nope')).toBeUndefined();
  });

  it('gives the editor its rules without "#" and a font style only where set', () => {
    const t = clone(DARCULA);
    t.colors.tokenRules[0]!.foreground = '#A9B7C6';
    const data = editorThemeData(t);
    expect(data.base).toBe('vs-dark');
    expect(data.inherit).toBe(true);
    expect(data.rules[0]).toEqual({ token: '', foreground: 'A9B7C6' });
    expect(data.rules[1]).toEqual({ token: 'keyword', foreground: 'CC7832', fontStyle: 'bold' });
  });
});

describe('applyShade', () => {
  it.each([
    ['darkest', '#121316', '#121316'],
    ['darker', '#1E1F22', '#1e1f22'],
    ['current', '#2B2B2B', '#2b2b2b'],
  ] as const)('%s', (shade, editorBg, cssBg) => {
    const t = applyShade(DARCULA, shade);
    expect(t.colors.editorColors['editor.background']).toBe(editorBg);
    expect(t.colors.editorColors['minimap.background']).toBe(editorBg);
    expect(t.cssVars['--bg']).toBe(cssBg);
  });

  it('leaves the built-in theme untouched', () => {
    applyShade(DARCULA, 'darkest');
    expect(DARCULA.cssVars['--bg']).toBe('#2b2b2b');
    expect(applyShade(DARCULA, 'current')).toBe(DARCULA);
  });
});

describe('validateTheme', () => {
  it('reports only the first token rule with a bad foreground', () => {
    const t = clone(DARCULA);
    t.colors.tokenRules[1]!.foreground = 'abc';
    t.colors.tokenRules[5]!.foreground = 'zzzzzz';
    expect(validateTheme(t)).toEqual(['token "keyword" has an invalid foreground']);
  });

  it('lists every problem in order', () => {
    const t = clone(DARCULA) as unknown as Record<string, unknown>;
    t.id = '';
    t.name = 7;
    (t.colors as Theme['colors']).tokenRules = [];
    delete (t.colors as Theme['colors']).editorColors['editor.background'];
    delete (t.colors as Theme['colors']).editorColors['minimap.background'];
    delete (t.cssVars as Record<string, string>)['--success'];
    expect(validateTheme(t)).toEqual([
      'theme id must be a non-empty string',
      'theme name must be a non-empty string',
      'theme must define at least one token rule',
      'missing editor color "editor.background"',
      'missing editor color "minimap.background"',
      'missing css var "--success"',
    ]);
  });

  it('accepts foregrounds with or without "#" and rejects other forms', () => {
    const t = clone(DARCULA);
    t.colors.tokenRules = [{ token: 'a', foreground: '#00ff00' }, { token: 'b', foreground: 'ABCDEF' }];
    expect(validateTheme(t)).toEqual([]);
    for (const bad of ['#abc', '##abcdef', 'abcdefa', '', 'ghijkl']) {
      t.colors.tokenRules = [{ token: 'x', foreground: bad }];
      expect(validateTheme(t)).toEqual(['token "x" has an invalid foreground']);
    }
  });

  it('does not fail on a value that is not a theme', () => {
    expect(validateTheme(null)[0]).toBe('theme id must be a non-empty string');
    expect(validateTheme({ id: 'x', name: 'y', colors: { tokenRules: 'no' } })).toContain(
      'theme must define at least one token rule',
    );
  });
});
