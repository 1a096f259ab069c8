// Themes: the light and dark colour sets, which one a window shows, the
// user's own themes, and the start-up that follows the system live.

import { emit } from './shell';
import { STORE_KEYS, storeService } from './store';

export type ThemeMode = 'light' | 'dark';
export type ThemePreference = 'system' | ThemeMode;

export const LIGHT_THEMES = [
  'light', 'cupcake', 'bumblebee', 'emerald', 'corporate', 'retro', 'garden', 'aqua', 'lofi', 'pastel',
  'fantasy', 'wireframe', 'cmyk', 'autumn', 'acid', 'lemonade', 'winter', 'nord', 'caramellatte', 'silk'
] as const;
export const DARK_THEMES = [
  'dark', 'synthwave', 'cyberpunk', 'valentine', 'halloween', 'forest', 'black', 'luxury', 'dracula',
  'business', 'night', 'coffee', 'dim', 'sunset', 'abyss'
] as const;
// What the page shows before any setting is read.
export const THEMES: Record<ThemeMode, string> = { light: 'corporate', dark: 'dark' };

export interface CustomTheme {
  id: string;
  name?: string;
  css: string;
  colorScheme?: ThemeMode;
  createdAt?: number | string;
}

export interface ThemeSettings {
  preference: ThemePreference;
  lightTheme: string;
  darkTheme: string;
  customThemes: CustomTheme[];
}

export function defaultThemeSettings(): ThemeSettings {
  return { preference: 'system', lightTheme: 'corporate', darkTheme: 'dark', customThemes: [] };
}

const DARK_QUERY = '(prefers-color-scheme: dark)';

function darkQuery(): MediaQueryList | null {
  if (typeof window === 'undefined' || typeof window.matchMedia !== 'function') return null;
  return window.matchMedia(DARK_QUERY);
}

export function getSystemTheme(): ThemeMode {
  return darkQuery()?.matches ? 'dark' : 'light';
}

export function resolveThemeMode(preference: ThemePreference): ThemeMode {
  return preference === 'system' ? getSystemTheme() : preference;
}
export const resolveTheme = resolveThemeMode;

export function resolveThemeName(settings: ThemeSettings, systemMode?: ThemeMode): string {
  const mode = settings.preference === 'system' ? (systemMode ?? getSystemTheme()) : settings.preference;
  return mode === 'dark' ? settings.darkTheme : settings.lightTheme;
}

export function applyThemeToDOM(name: string): void {
  if (typeof document === 'undefined') return;
  document.documentElement.setAttribute('data-theme', name);
}

export function getSavedThemePreference(): ThemePreference {
  try {
    const saved = localStorage.getItem('theme');
    if (saved === 'light' || saved === 'dark' || saved === 'system') return saved;
  } catch {
    // no storage: follow the system
  }
  return 'system';
}

// The first paint, without waiting for the store file.
export function initializeTheme(): ThemeMode {
  const mode = resolveThemeMode(getSavedThemePreference());
  applyThemeToDOM(THEMES[mode]);
  return mode;
}

let cached: ThemeSettings | null = null;

function normalize(value: unknown): ThemeSettings {
  const base = defaultThemeSettings();
  if (!value || typeof value !== 'object') return base;
  const v = value as Partial<ThemeSettings>;
  return {
    preference: v.preference === 'light' || v.preference === 'dark' || v.preference === 'system' ? v.preference : base.preference,
    lightTheme: typeof v.lightTheme === 'string' && v.lightTheme ? v.lightTheme : base.lightTheme,
    darkTheme: typeof v.darkTheme === 'string' && v.darkTheme ? v.darkTheme : base.darkTheme,
    customThemes: Array.isArray(v.customThemes)
      ? v.customThemes.filter((t): t is CustomTheme => !!t && typeof t.id === 'string' && typeof t.css === 'string')
      : []
  };
}

export async function loadThemeSettings(): Promise<ThemeSettings> {
  if (cached) return cached;
  const store = storeService();
  const stored = await store.get(STORE_KEYS.themeSettings);
  if (stored !== null) {
    const settings = normalize(stored);
    injectAllCustomThemes(settings.customThemes);
    cached = settings;
    return settings;
  }
  const old = await store.get(STORE_KEYS.legacyTheme);
  if (old === 'light' || old === 'dark' || old === 'system') {
    const settings = { ...defaultThemeSettings(), preference: old as ThemePreference };
    cached = settings;
    await store.set(STORE_KEYS.themeSettings, settings);
    await store.delete(STORE_KEYS.legacyTheme);
    return settings;
  }
  cached = defaultThemeSettings();
  return cached;
}

// Saves the settings, then tells every window (this one too) to follow them.
export async function saveThemeSettings(settings: ThemeSettings): Promise<void> {
  cached = settings;
  await storeService().set(STORE_KEYS.themeSettings, settings);
  await emit('theme-changed', { themeName: resolveThemeName(settings) });
}

export function invalidateSettingsCache(): void {
  cached = null;
}

export async function initializeThemeAsync(): Promise<string> {
  const name = resolveThemeName(await loadThemeSettings());
  applyThemeToDOM(name);
  return name;
}

export function onSystemThemeChange(callback: (mode: ThemeMode) => void): () => void {
  const query = darkQuery();
  if (!query) return () => {};
  const handler = (e: MediaQueryListEvent) => callback(e.matches ? 'dark' : 'light');
  query.addEventListener('change', handler);
  return () => query.removeEventListener('change', handler);
}

// ---- user themes ------------------------------------------------------------

const PLUGIN_BLOCK = /@plugin\s+["']daisyui\/theme["']\s*\{/;
export const MISSING_DECLARATION = 'Missing @plugin "daisyui/theme" declaration';

export function validateCustomThemeCSS(css: string): { valid: boolean; error?: string } {
  if (css.trim() === '') return { valid: false, error: 'Theme CSS cannot be empty' };
  if (!PLUGIN_BLOCK.test(css)) return { valid: false, error: MISSING_DECLARATION };
  if (!css.includes('name:')) return { valid: false, error: 'Missing theme name' };
  if (!css.includes('--color-base-100')) return { valid: false, error: 'Missing required color variables' };
  return { valid: true };
}

export function parseCustomThemeCSS(css: string): { name: string | null; colorScheme: ThemeMode } {
  const name = /name:\s*["']?([^"';\n}]*)/.exec(css);
  const scheme = /color-scheme:\s*["']?(light|dark)/.exec(css);
  const text = name ? name[1].trim() : '';
  return { name: text === '' ? null : text, colorScheme: scheme?.[1] === 'dark' ? 'dark' : 'light' };
}

// The body of the theme block: what lies between its braces.
function blockBody(css: string): string | null {
  const m = PLUGIN_BLOCK.exec(css);
  if (!m) return null;
  const start = m.index + m[0].length;
  const end = css.indexOf('}', start);
  return end < 0 ? css.slice(start) : css.slice(start, end);
}

// A selector part for an attribute value: quotes and backslashes escaped.
function attributeValue(text: string): string {
  return text.replace(/[\\"]/g, (c) => '\\' + c).replace(/[\n\r\f]/g, ' ');
}

// The pasted theme block is build-time syntax a browser ignores; what the
// browser needs is its colour scheme and custom properties under a selector
// for the theme's id and name. Only declarations of those two kinds are
// kept, and no value may open or close a block.
export function customThemeStyleText(theme: CustomTheme): string {
  const body = blockBody(theme.css);
  if (body === null) return '';
  const declarations: string[] = [];
  for (const raw of body.split(/[;\n]/)) {
    const m = /^\s*(--[A-Za-z0-9_-]+|color-scheme)\s*:\s*(.*?)\s*$/.exec(raw);
    if (!m || m[2] === '' || /[{}<>@\\]/.test(m[2])) continue;
    declarations.push(`  ${m[1]}: ${m[2]};`);
  }
  const selectors = [`[data-theme="${attributeValue(theme.id)}"]`];
  const name = theme.name ?? parseCustomThemeCSS(theme.css).name;
  if (name && name !== theme.id) selectors.push(`[data-theme="${attributeValue(name)}"]`);
  return `${selectors.join(', ')} {\n${declarations.join('\n')}\n}\n`;
}

function styleId(id: string): string {
  return 'custom-theme-' + id;
}

export function injectCustomThemeCSS(theme: CustomTheme): void {
  if (typeof document === 'undefined') return;
  let el = document.getElementById(styleId(theme.id));
  if (!el) {
    el = document.createElement('style');
    el.id = styleId(theme.id);
    document.head.appendChild(el);
  }
  el.textContent = customThemeStyleText(theme);
}

export function injectAllCustomThemes(themes: CustomTheme[]): void {
  for (const t of themes) injectCustomThemeCSS(t);
}

export function removeCustomThemeCSS(id: string): void {
  if (typeof document === 'undefined') return;
  document.getElementById(styleId(id))?.remove();
}
