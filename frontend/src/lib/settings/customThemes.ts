// The user's own themes: adding one from pasted CSS, editing and removing
// it, over a theme settings record (the caller saves and applies).

import {
  DARK_THEMES,
  LIGHT_THEMES,
  parseCustomThemeCSS,
  validateCustomThemeCSS,
  type CustomTheme,
  type ThemeMode,
  type ThemeSettings
} from '$lib/theme';
import { newUuid } from '$lib/tabs/types';

const BUILT_IN = new Set<string>([...LIGHT_THEMES, ...DARK_THEMES]);

export function nameTaken(settings: ThemeSettings, name: string, exceptId?: string): boolean {
  const key = name.trim().toLowerCase();
  if (BUILT_IN.has(key)) return true;
  return settings.customThemes.some((t) => t.id !== exceptId && (t.name ?? '').trim().toLowerCase() === key);
}

export function takenMessage(name: string): string {
  return `A theme named "${name}" already exists`;
}

// "Custom {n}" for the n-th theme, or the next number still free.
function generatedName(settings: ThemeSettings): string {
  for (let n = settings.customThemes.length + 1; ; n++) {
    const name = `Custom ${n}`;
    if (!nameTaken(settings, name)) return name;
  }
}

export type ThemeEdit = { ok: true; settings: ThemeSettings; theme: CustomTheme } | { ok: false; error: string };

// Adds a theme from its CSS, or (with `editingId`) replaces that theme's CSS,
// colour scheme and, when the CSS names one, its name. Names are unique and
// never a built-in one: the injected rule answers to the name as well.
export function saveCustomTheme(settings: ThemeSettings, css: string, editingId: string | null, now = Date.now()): ThemeEdit {
  const check = validateCustomThemeCSS(css);
  if (!check.valid) return { ok: false, error: check.error || 'Invalid theme CSS' };
  const parsed = parseCustomThemeCSS(css);
  if (editingId) {
    const old = settings.customThemes.find((t) => t.id === editingId);
    if (!old) return { ok: false, error: 'That theme no longer exists' };
    const name = parsed.name ?? old.name;
    if (name && nameTaken(settings, name, editingId)) return { ok: false, error: takenMessage(name) };
    const theme: CustomTheme = { ...old, name, css, colorScheme: parsed.colorScheme };
    return { ok: true, theme, settings: { ...settings, customThemes: settings.customThemes.map((t) => (t.id === editingId ? theme : t)) } };
  }
  const name = parsed.name ?? generatedName(settings);
  if (nameTaken(settings, name)) return { ok: false, error: takenMessage(name) };
  const theme: CustomTheme = { id: newUuid(), name, css, colorScheme: parsed.colorScheme, createdAt: now };
  return { ok: true, theme, settings: { ...settings, customThemes: [...settings.customThemes, theme] } };
}

// Removes a theme; a mode that used it goes back to its default theme.
export function removeCustomTheme(settings: ThemeSettings, id: string): ThemeSettings {
  return {
    ...settings,
    customThemes: settings.customThemes.filter((t) => t.id !== id),
    lightTheme: settings.lightTheme === id ? 'corporate' : settings.lightTheme,
    darkTheme: settings.darkTheme === id ? 'dark' : settings.darkTheme
  };
}

export function themesOfScheme(settings: ThemeSettings, scheme: ThemeMode): CustomTheme[] {
  return settings.customThemes.filter((t) => (t.colorScheme ?? parseCustomThemeCSS(t.css).colorScheme) === scheme);
}

export function displayName(name: string): string {
  return name === '' ? name : name[0].toUpperCase() + name.slice(1);
}

export const THEME_PLACEHOLDER = `@plugin "daisyui/theme" {
  name: "mytheme";
  default: false;
  prefersdark: false;
  color-scheme: light;
  --color-base-100: oklch(98% 0.02 240);
  --color-base-200: oklch(95% 0.03 240);
  --color-base-300: oklch(92% 0.04 240);
  --color-base-content: oklch(20% 0.05 240);
  --color-primary: oklch(55% 0.3 240);
  --color-primary-content: oklch(98% 0.01 240);
  ...
}`;
