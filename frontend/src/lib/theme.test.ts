import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { resetStoreService } from './store';
import { flushAsync, installMockShell, type MockShell } from './testing/mockShell';
import {
  customThemeStyleText,
  DARK_THEMES,
  defaultThemeSettings,
  initializeTheme,
  injectCustomThemeCSS,
  invalidateSettingsCache,
  LIGHT_THEMES,
  loadThemeSettings,
  MISSING_DECLARATION,
  parseCustomThemeCSS,
  removeCustomThemeCSS,
  resolveThemeName,
  saveThemeSettings,
  validateCustomThemeCSS
} from './theme';

function systemPrefersDark(dark: boolean) {
  vi.stubGlobal(
    'matchMedia',
    vi.fn((q: string) => ({ matches: dark && q.includes('dark'), addEventListener() {}, removeEventListener() {} }))
  );
}

let shell: MockShell;
beforeEach(() => {
  shell = installMockShell();
  resetStoreService();
  invalidateSettingsCache();
});
afterEach(() => vi.unstubAllGlobals());

describe('which theme shows', () => {
  it('has 20 light and 15 dark themes, none twice', () => {
    expect(LIGHT_THEMES).toHaveLength(20);
    expect(DARK_THEMES).toHaveLength(15);
    expect(new Set([...LIGHT_THEMES, ...DARK_THEMES]).size).toBe(35);
  });

  it.each([
    ['system', 'light', 'silk'],
    ['system', 'dark', 'abyss'],
    ['light', 'dark', 'silk'],
    ['dark', 'light', 'abyss']
  ] as const)('preference %s with the system %s shows %s', (preference, system, shown) => {
    const s = { ...defaultThemeSettings(), preference, lightTheme: 'silk', darkTheme: 'abyss' };
    expect(resolveThemeName(s, system)).toBe(shown);
  });

  it.each([
    [null, false, 'corporate'],
    [null, true, 'dark'],
    ['dark', false, 'dark'],
    ['light', true, 'corporate'],
    ['bogus', true, 'dark']
  ])('first paint with saved %s and a dark system %s is %s', (saved, dark, theme) => {
    systemPrefersDark(dark);
    if (saved) localStorage.setItem('theme', saved);
    initializeTheme();
    expect(document.documentElement.getAttribute('data-theme')).toBe(theme);
  });
});

describe('theme settings in the store', () => {
  it('an old "theme" key becomes the settings record once and goes', async () => {
    shell.seedStore({ theme: 'dark' });
    const s = await loadThemeSettings();
    expect(s).toEqual({ preference: 'dark', lightTheme: 'corporate', darkTheme: 'dark', customThemes: [] });
    expect(shell.onDisk()).toEqual({ themeSettings: s });
  });

  it('an empty store gives the defaults and writes nothing', async () => {
    expect(await loadThemeSettings()).toEqual(defaultThemeSettings());
    expect(shell.calls('plugin:store|set')).toHaveLength(0);
  });

  it('saving writes first, then tells every window', async () => {
    const order: string[] = [];
    shell.answer('plugin:store|save', () => {
      order.push('save');
      return null;
    });
    shell.answer('plugin:event|emit', (a: Record<string, unknown>) => {
      order.push(`emit ${JSON.stringify(a)}`);
      return null;
    });
    systemPrefersDark(true);
    await saveThemeSettings({ ...defaultThemeSettings(), darkTheme: 'dracula' });
    expect(order).toEqual(['save', 'emit {"event":"theme-changed","payload":{"themeName":"dracula"}}']);
  });
});

describe('user themes', () => {
  const block = `@plugin "daisyui/theme" {
  name: "ocean";
  default: false;
  color-scheme: dark;
  --color-base-100: oklch(25% 0.05 240);
  --color-primary: #0af;
}`;

  it.each([
    ['   \n ', 'Theme CSS cannot be empty'],
    ['[data-theme=x] { --color-base-100: red; }', MISSING_DECLARATION],
    ['@plugin "daisyui/theme" { --color-base-100: red; }', 'Missing theme name'],
    ['@plugin "daisyui/theme" { name: "x"; --color-primary: red; }', 'Missing required color variables']
  ])('refuses %j with %j', (css, error) => {
    expect(validateCustomThemeCSS(css)).toEqual({ valid: false, error });
  });

  it('accepts a complete block and reads its name and scheme', () => {
    expect(validateCustomThemeCSS(block)).toEqual({ valid: true });
    expect(parseCustomThemeCSS(block)).toEqual({ name: 'ocean', colorScheme: 'dark' });
    expect(parseCustomThemeCSS('name: plain }')).toEqual({ name: 'plain', colorScheme: 'light' });
    expect(parseCustomThemeCSS('nothing')).toEqual({ name: null, colorScheme: 'light' });
  });

  it('turns the block into rules for its id and name, keeping only colours and the scheme', () => {
    const text = customThemeStyleText({ id: 'custom-1', css: block });
    expect(text).toBe(
      '[data-theme="custom-1"], [data-theme="ocean"] {\n' +
        '  color-scheme: dark;\n  --color-base-100: oklch(25% 0.05 240);\n  --color-primary: #0af;\n}\n'
    );
  });

  it('cannot break out of its rule', () => {
    const hostile = `@plugin "daisyui/theme" { name: "a\\"] , * {x"; --color-base-100: red} body { display: none; --x: y }`;
    const text = customThemeStyleText({ id: 'i"d', css: hostile });
    expect(text.split('{')).toHaveLength(2);
    expect(text.split('}')).toHaveLength(2);
    expect(text).not.toContain('display');
  });

  it('injects one style element per theme, replaced in place and removable', () => {
    injectCustomThemeCSS({ id: 't1', css: block });
    injectCustomThemeCSS({ id: 't1', css: block.replace('#0af', '#f00') });
    const els = document.querySelectorAll('#custom-theme-t1');
    expect(els).toHaveLength(1);
    expect(els[0].textContent).toContain('#f00');
    removeCustomThemeCSS('t1');
    expect(document.getElementById('custom-theme-t1')).toBeNull();
  });
});

describe('a theme change from another window', () => {
  it('reloads the store and applies the name', async () => {
    const { startLayout } = await import('./layout');
    const stop = startLayout();
    await flushAsync();
    shell.fireEvent('theme-changed', { themeName: 'nord' });
    await flushAsync();
    expect(document.documentElement.getAttribute('data-theme')).toBe('nord');
    expect(shell.calls('plugin:store|reload')).toHaveLength(1);
    expect(document.documentElement.hasAttribute('data-ready')).toBe(true);
    stop();
  });
});
