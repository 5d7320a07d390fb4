// Colour themes: the built-in list, validation and background shades.
// Pure: no DOM and no editor here.

import type { SurfaceShade } from './settingsModel';

export interface TokenRule {
  token: string;
  foreground: string;
  fontStyle?: string;
}

export interface Theme {
  id: string;
  name: string;
  colors: {
    monacoBase: 'vs' | 'vs-dark' | 'hc-black' | 'hc-light';
    tokenRules: TokenRule[];
    editorColors: Record<string, string>;
  };
  cssVars: Record<string, string>;
}

function pair(tokens: [string, string], foreground: string, fontStyle?: string): TokenRule[] {
  return tokens.map((token) => (fontStyle ? { token, foreground, fontStyle } : { token, foreground }));
}

export const DARCULA: Theme = {
  id: 'darcula',
  name: 'Darcula',
  colors: {
    monacoBase: 'vs-dark',
    tokenRules: [
      { token: '', foreground: 'A9B7C6' },
      ...pair(['keyword', 'keyword.sql'], 'CC7832', 'bold'),
      ...pair(['string', 'string.sql'], '6A8759'),
      ...pair(['number', 'number.sql'], '6897BB'),
      ...pair(['comment', 'comment.sql'], '808080', 'italic'),
      ...pair(['predefined', 'predefined.sql'], 'FFC66D'),
      ...pair(['type', 'type.sql'], '4EC9B0'),
      ...pair(['identifier', 'delimiter'], 'A9B7C6'),
      { token: 'delimiter.sql', foreground: '808080' },
      { token: 'operator.sql', foreground: 'A9B7C6' },
    ],
    editorColors: {
      'editor.background': '#2B2B2B',
      'editor.foreground': '#A9B7C6',
      'editor.lineHighlightBackground': '#323232',
      'editorLineNumber.foreground': '#606366',
      'editorLineNumber.activeForeground': '#A9B7C6',
      'editor.selectionBackground': '#214283',
      'editor.inactiveSelectionBackground': '#314365',
      'editorCursor.foreground': '#A9B7C6',
      'editorWhitespace.foreground': '#3A3D3F',
      'editorIndentGuide.background': '#3A3D3F',
      'editorIndentGuide.activeBackground': '#515151',
      'editorWidget.background': '#3C3F41',
      'editorWidget.border': '#515151',
      'editorSuggestWidget.background': '#3C3F41',
      'editorSuggestWidget.border': '#515151',
      'editorSuggestWidget.foreground': '#A9B7C6',
      'editorSuggestWidget.selectedBackground': '#214283',
      'editorSuggestWidget.selectedForeground': '#FFFFFF',
      'editorSuggestWidget.highlightForeground': '#FFC66D',
      'editorSuggestWidget.focusHighlightForeground': '#FFC66D',
      'editorHoverWidget.background': '#3C3F41',
      'editorHoverWidget.border': '#515151',
      'minimap.background': '#2B2B2B',
    },
  },
  cssVars: {
    '--bg': '#2b2b2b',
    '--bg-panel': '#3c3f41',
    '--bg-panel-dark': '#313335',
    '--bg-row-alt': '#2e2e2e',
    '--bg-hover': '#4c5052',
    '--border': '#515151',
    '--text': '#a9b7c6',
    '--text-dim': '#808080',
    '--text-bright': '#bbbbbb',
    '--accent': '#cc7832',
    '--accent-blue': '#589df6',
    '--selection': '#214283',
    '--error': '#ff6b68',
    '--success': '#6a8759',
    '--font': '"Inter", -apple-system, "Segoe UI", sans-serif',
    '--mono': '"JetBrains Mono", Menlo, Consolas, monospace',
  },
};

export const THEMES: readonly Theme[] = [DARCULA];

export function findTheme(id: string): Theme | undefined {
  return THEMES.find((t) => t.id === id);
}

interface ShadeOverlay {
  editorColors: Record<string, string>;
  cssVars: Record<string, string>;
}

const SHADE_OVERLAYS: Record<Exclude<SurfaceShade, 'current'>, ShadeOverlay> = {
  darker: {
    editorColors: {
      'editor.background': '#1E1F22',
      'minimap.background': '#1E1F22',
      'editor.lineHighlightBackground': '#26282E',
    },
    cssVars: { '--bg': '#1e1f22', '--bg-panel-dark': '#24262a', '--bg-row-alt': '#232529' },
  },
  darkest: {
    editorColors: {
      'editor.background': '#121316',
      'minimap.background': '#121316',
      'editor.lineHighlightBackground': '#1D1E23',
    },
    cssVars: { '--bg': '#121316', '--bg-panel-dark': '#191a1e', '--bg-row-alt': '#16171a' },
  },
};

/** The theme itself for "current"; otherwise a copy carrying the shade's overlay. */
export function applyShade(theme: Theme, shade: SurfaceShade): Theme {
  if (shade === 'current') return theme;
  const overlay = SHADE_OVERLAYS[shade];
  if (!overlay) return theme;
  return {
    ...theme,
    colors: { ...theme.colors, editorColors: { ...theme.colors.editorColors, ...overlay.editorColors } },
    cssVars: { ...theme.cssVars, ...overlay.cssVars },
  };
}

const REQUIRED_EDITOR_COLORS = [
  'editor.background',
  'editor.foreground',
  'editorCursor.foreground',
  'editor.selectionBackground',
  'minimap.background',
];

const REQUIRED_CSS_VARS = [
  '--bg',
  '--bg-panel',
  '--bg-panel-dark',
  '--bg-hover',
  '--border',
  '--text',
  '--text-dim',
  '--text-bright',
  '--accent',
  '--accent-blue',
  '--selection',
  '--error',
  '--success',
];

const HEX6 = /^#?[0-9a-fA-F]{6}$/;

function nonEmptyText(value: unknown): boolean {
  return typeof value === 'string' && value !== '';
}

function hasKey(map: unknown, key: string): boolean {
  return !!map && typeof map === 'object' && Object.prototype.hasOwnProperty.call(map, key);
}

/** The problems of a theme, in a fixed order; empty when it can be applied. */
export function validateTheme(theme: unknown): string[] {
  const t = (theme && typeof theme === 'object' ? theme : {}) as Partial<Theme>;
  const messages: string[] = [];
  if (!nonEmptyText(t.id)) messages.push('theme id must be a non-empty string');
  if (!nonEmptyText(t.name)) messages.push('theme name must be a non-empty string');
  const colors = (t.colors && typeof t.colors === 'object' ? t.colors : {}) as Partial<Theme['colors']>;
  const rules = colors.tokenRules;
  if (!Array.isArray(rules) || rules.length === 0) {
    messages.push('theme must define at least one token rule');
  } else {
    const bad = rules.find((r) => !(r && typeof r.foreground === 'string' && HEX6.test(r.foreground)));
    if (bad) messages.push('token "' + String(bad?.token ?? '') + '" has an invalid foreground');
  }
  for (const key of REQUIRED_EDITOR_COLORS) {
    if (!hasKey(colors.editorColors, key)) messages.push('missing editor color "' + key + '"');
  }
  for (const name of REQUIRED_CSS_VARS) {
    if (!hasKey(t.cssVars, name)) messages.push('missing css var "' + name + '"');
  }
  return messages;
}

/** The editor's theme data: rules without "#", font style only where given. */
export function editorThemeData(theme: Theme) {
  return {
    base: theme.colors.monacoBase,
    inherit: true,
    rules: theme.colors.tokenRules.map((r) => {
      const rule: { token: string; foreground: string; fontStyle?: string } = {
        token: r.token,
        foreground: r.foreground.replace(/^#/, ''),
      };
      if (r.fontStyle !== undefined) rule.fontStyle = r.fontStyle;
      return rule;
    }),
    colors: { ...theme.colors.editorColors },
  };
}
