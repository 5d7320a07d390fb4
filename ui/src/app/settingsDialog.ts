import { makeElement, maybeById } from '../base/dom';
import { getSettings, updateSettings, type Settings } from '../base/settings';
import { FONT_SIZE_RANGE, ROW_LIMIT_RANGE, SURFACE_SHADES, type SurfaceShade } from '../base/settingsModel';
import { findTheme, THEMES } from '../base/themes';

function label(text: string, forId: string): HTMLLabelElement {
  const el = makeElement('label', undefined, text);
  el.htmlFor = forId;
  return el;
}

function option(value: string, text: string, selected: boolean): HTMLOptionElement {
  const el = makeElement('option', undefined, text);
  el.value = value;
  el.selected = selected;
  return el;
}

function numberInput(id: string, min: number, max: number, step: number, value: number): HTMLInputElement {
  const el = makeElement('input');
  el.id = id;
  el.type = 'number';
  el.min = String(min);
  el.max = String(max);
  el.step = String(step);
  el.value = String(value);
  return el;
}

function checkRow(id: string, text: string, checked: boolean): { row: HTMLDivElement; box: HTMLInputElement } {
  const row = makeElement('div', 'check-row');
  const box = makeElement('input');
  box.id = id;
  box.type = 'checkbox';
  box.checked = checked;
  row.append(box, label(text, id));
  return { row, box };
}

/** The number in a field, or the fallback when it holds no finite number (an empty field keeps the setting). */
function numberOr(input: HTMLInputElement, fallback: number): number {
  const n = input.valueAsNumber;
  return Number.isFinite(n) ? n : fallback;
}

/** Builds and shows the settings dialog; it is removed again whenever it closes. */
export function openSettingsDialog(): void {
  maybeById('settings-dialog')?.remove();
  const s: Settings = getSettings();

  const dialog = makeElement('dialog', 'settings-dialog');
  dialog.id = 'settings-dialog';
  dialog.appendChild(makeElement('h3', undefined, 'Settings'));

  const form = makeElement('form');
  form.id = 'settings-form';
  form.method = 'dialog';
  // Out-of-range or off-step numbers are clamped by normalisation on save,
  // so the browser's own range check must not block the submission.
  form.noValidate = true;

  const theme = makeElement('select');
  theme.id = 'settings-theme';
  const known = findTheme(s.themeId) !== undefined;
  if (!known) theme.appendChild(option('', 'Unknown (' + s.themeId + ')', true));
  for (const t of THEMES) theme.appendChild(option(t.id, t.name, known && t.id === s.themeId));
  form.append(label('Theme', 'settings-theme'), theme);

  const shade = makeElement('select');
  shade.id = 'settings-shade';
  for (const c of SURFACE_SHADES) shade.appendChild(option(c.id, c.label, c.id === s.surfaceShade));
  form.append(label('Background shade', 'settings-shade'), shade);

  const row = makeElement('div', 'form-row');
  const fontCell = makeElement('div');
  const fontSize = numberInput('settings-font-size', FONT_SIZE_RANGE.min, FONT_SIZE_RANGE.max, 1, s.fontSize);
  fontCell.append(label('Editor font size', 'settings-font-size'), fontSize);
  const limitCell = makeElement('div');
  const rowLimit = numberInput('settings-row-limit', ROW_LIMIT_RANGE.min, ROW_LIMIT_RANGE.max, 100, s.rowLimit);
  limitCell.append(
    label('Result row limit', 'settings-row-limit'),
    rowLimit,
    makeElement('div', 'form-hint', 'Rows shown in the grid; exports always include all rows.'),
  );
  row.append(fontCell, limitCell);
  form.appendChild(row);

  const hints = checkRow('settings-keybinding-hints', 'Show keybinding hints', s.keybindingHints);
  const confirm = checkRow('settings-confirm-delete', 'Confirm before deleting connections/snippets', s.confirmDelete);
  form.append(hints.row, confirm.row);

  const actions = makeElement('div', 'dialog-actions');
  const cancel = makeElement('button', undefined, 'Cancel');
  cancel.id = 'settings-cancel';
  cancel.type = 'button';
  const save = makeElement('button', 'primary', 'Save');
  save.id = 'settings-save';
  save.type = 'submit';
  actions.append(cancel, save);
  form.appendChild(actions);
  dialog.appendChild(form);

  form.addEventListener('submit', (e) => {
    e.preventDefault();
    const patch: Partial<Settings> = {
      fontSize: numberOr(fontSize, s.fontSize),
      rowLimit: numberOr(rowLimit, s.rowLimit),
      keybindingHints: hints.box.checked,
      confirmDelete: confirm.box.checked,
      surfaceShade: shade.value as SurfaceShade,
    };
    if (theme.value !== '') patch.themeId = theme.value;
    updateSettings(patch);
    dialog.close();
  });
  cancel.addEventListener('click', () => dialog.close());
  dialog.addEventListener('close', () => dialog.remove());

  document.body.appendChild(dialog);
  dialog.showModal();
  theme.focus();
}
