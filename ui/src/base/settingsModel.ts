// The settings record and its normalisation. Pure: no DOM, no storage.

export type SurfaceShade = 'current' | 'darker' | 'darkest';

export interface Settings {
  themeId: string;
  fontSize: number;
  rowLimit: number;
  keybindingHints: boolean;
  confirmDelete: boolean;
  surfaceShade: SurfaceShade;
}

export const SETTINGS_KEY = 'dunmarrow.settings.v1';

export const DEFAULT_SETTINGS: Readonly<Settings> = Object.freeze({
  themeId: 'darcula',
  fontSize: 13,
  rowLimit: 5000,
  keybindingHints: true,
  confirmDelete: true,
  surfaceShade: 'darker',
});

export const SURFACE_SHADES: ReadonlyArray<{ id: SurfaceShade; label: string }> = [
  { id: 'current', label: 'Current' },
  { id: 'darker', label: 'Darker' },
  { id: 'darkest', label: 'Darkest' },
];

export const FONT_SIZE_RANGE = { min: 10, max: 20 } as const;
export const ROW_LIMIT_RANGE = { min: 100, max: 100000 } as const;

/** A finite number rounded to a whole number and clamped; anything else → the fallback. */
export function clampedWhole(value: unknown, min: number, max: number, fallback: number): number {
  if (typeof value !== 'number' || !Number.isFinite(value)) return fallback;
  return Math.min(max, Math.max(min, Math.round(value)));
}

function boolOr(value: unknown, fallback: boolean): boolean {
  return value === true || value === false ? value : fallback;
}

function isShade(value: unknown): value is SurfaceShade {
  return value === 'current' || value === 'darker' || value === 'darkest';
}

/** Brings any value to a valid `Settings` record; fields not in the record are dropped. */
export function normaliseSettings(value: unknown): Settings {
  const v = value && typeof value === 'object' && !Array.isArray(value) ? (value as Record<string, unknown>) : {};
  const d = DEFAULT_SETTINGS;
  return {
    themeId: typeof v.themeId === 'string' && v.themeId !== '' ? v.themeId : d.themeId,
    fontSize: clampedWhole(v.fontSize, FONT_SIZE_RANGE.min, FONT_SIZE_RANGE.max, d.fontSize),
    rowLimit: clampedWhole(v.rowLimit, ROW_LIMIT_RANGE.min, ROW_LIMIT_RANGE.max, d.rowLimit),
    keybindingHints: boolOr(v.keybindingHints, d.keybindingHints),
    confirmDelete: boolOr(v.confirmDelete, d.confirmDelete),
    surfaceShade: isShade(v.surfaceShade) ? v.surfaceShade : d.surfaceShade,
  };
}
