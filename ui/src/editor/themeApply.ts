// Themes on the page and in the code editor. The editor's API is reached through the runtime
// once its chunk has arrived; before that only the page's own colours change.
import { editorRuntime, type Editor } from './editorReady';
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

/** Until the editor has arrived a theme changes the page only; the editor takes it on arrival. */
const NO_EDITOR: ThemeEditorApi = { defineTheme: () => {}, setTheme: () => {} };

export function applyCurrentTheme(editorApi?: ThemeEditorApi): void {
  const api = editorApi ?? (editorRuntime()?.monaco.editor as unknown as ThemeEditorApi | undefined) ?? NO_EDITOR;
  applyTheme(currentTheme(), { editor: api });
}

/** Re-applies the theme and the font size to an existing editor. */
export function applySettingsToEditor(editor: Editor): void {
  applyCurrentTheme();
  editor.updateOptions({ fontSize: getSettings().fontSize });
}
