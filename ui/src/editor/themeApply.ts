// The trimmed editor (editor.api plus the contributions the page uses), not the package's full entry.
import { monaco } from './monaco';
import { getSettings } from '../base/settings';
import { applyShade, DARCULA, editorThemeData, findTheme, validateTheme, type Theme } from '../base/themes';

/** The part of the editor's namespace that themes use. */
export interface ThemeEditorApi {
  defineTheme(id: string, data: ReturnType<typeof editorThemeData>): void;
  setTheme(id: string): void;
}

export interface ApplyThemeTarget {
  editor: ThemeEditorApi;
  root?: HTMLElement;
}

/**
 * Validates the theme, then sets its page variables on the root element and
 * defines and selects it in the code editor. An invalid theme changes nothing.
 */
export function applyTheme(theme: Theme, target: ApplyThemeTarget): void {
  const problems = validateTheme(theme);
  if (problems.length > 0) {
    throw new Error('invalid theme "' + String((theme as { id?: unknown })?.id) + '": ' + problems[0]);
  }
  const root = target.root ?? document.documentElement;
  for (const [name, value] of Object.entries(theme.cssVars)) root.style.setProperty(name, value);
  target.editor.defineTheme(theme.id, editorThemeData(theme));
  target.editor.setTheme(theme.id);
}

/** The stored theme (or the built-in one when the stored id names none) with the chosen shade. */
export function currentTheme(): Theme {
  const s = getSettings();
  return applyShade(findTheme(s.themeId) ?? DARCULA, s.surfaceShade);
}

export function applyCurrentTheme(): void {
  applyTheme(currentTheme(), { editor: monaco.editor as unknown as ThemeEditorApi });
}

/** Re-applies the theme and the font size to an existing editor. */
export function applySettingsToEditor(editor: monaco.editor.IStandaloneCodeEditor): void {
  applyCurrentTheme();
  editor.updateOptions({ fontSize: getSettings().fontSize });
}
