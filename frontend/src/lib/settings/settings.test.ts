import { beforeEach, describe, expect, it } from 'vitest';
import { installMockShell, type MockShell } from '$lib/testing/mockShell';
import { resetStoreService, StoreService } from '$lib/store';
import { PROFILE_KEYS, SettingsService, UiState } from '$lib/settings.svelte';
import { defaultThemeSettings, type ThemeSettings } from '$lib/theme';
import { checkProfile, profileSnapshot, readProfile } from './profile';
import { folderOf, SettingsController } from './controller';
import { nameTaken, removeCustomTheme, saveCustomTheme, themesOfScheme } from './customThemes';

const css = (name: string | null, scheme: 'light' | 'dark' = 'light') =>
  `@plugin "daisyui/theme" {\n  name: "${name ?? ''}";\n  color-scheme: ${scheme};\n  --color-base-100: #fff;\n}`;

function toasts() {
  const shown: [string, string][] = [];
  return {
    shown,
    success: (m: string) => shown.push(['success', m]),
    error: (m: string) => shown.push(['error', m]),
    warning: (m: string) => shown.push(['warning', m])
  };
}

describe('profile file', () => {
  it('writes the keys in file order, from the page and the shown tab', () => {
    const snap = profileSnapshot(
      { fontSize: 14, fontFamily: 'Iosevka', sidebarExpanded: true, sidebarWidth: 320 },
      {
        visibleFields: ['level'],
        fieldOrder: ['level', 'msg'],
        fieldColors: [['level', '#f00']],
        knownFields: ['level', 'msg'],
        favoriteFields: ['msg'],
        hiddenFields: [],
        fieldAliases: { severity: ['level'] },
        queryHistory: Array.from({ length: 60 }, (_, i) => `q${i}`)
      }
    );
    expect(Object.keys(snap)).toEqual([...PROFILE_KEYS]);
    expect(snap.queryHistory).toHaveLength(50);
    expect(snap.fieldColors).toEqual([['level', '#f00']]);
    const empty = profileSnapshot({ fontSize: 12, fontFamily: 'monospace', sidebarExpanded: false, sidebarWidth: 280 }, null);
    expect(empty).toMatchObject({ visibleFields: [], fieldAliases: {}, queryHistory: [] });
  });

  it.each([
    ['fontSize', 14, true],
    ['fontSize', 13.5, false], // a fraction would void the back end's settings record
    ['fontSize', 7, false],
    ['fontSize', 21, false],
    ['fontSize', '14', false],
    ['sidebarWidth', 600, true],
    ['sidebarWidth', 199, false],
    ['sidebarWidth', 300.5, false],
    ['sidebarExpanded', 'yes', false],
    ['sidebarExpanded', false, true],
    ['fontFamily', 12, false],
    ['visibleFields', ['a', 'b'], true],
    ['visibleFields', ['a', 1], false],
    ['hiddenFields', 'a', false],
    ['fieldColors', [['a', '#fff']], true],
    ['fieldColors', [['a']], false],
    ['fieldColors', { a: '#fff' }, false],
    ['fieldAliases', { severity: ['level', 'sev'] }, true],
    ['fieldAliases', { severity: 'level' }, false],
    ['fieldAliases', [['severity', ['level']]], false],
    ['queryHistory', ['a', null], false]
  ])('%s = %j passes: %s', (key, value, passes) => {
    const { profile, skipped } = checkProfile({ [key]: value });
    expect(key in profile).toBe(passes);
    expect(skipped).toEqual(passes ? [] : [key]);
  });

  it('keeps the first 50 history entries, ignores unknown keys, refuses what is no object', () => {
    const { profile, skipped } = checkProfile({ queryHistory: Array.from({ length: 70 }, (_, i) => String(i)), theme: 'x' });
    expect(profile.queryHistory).toHaveLength(50);
    expect(profile.queryHistory?.[0]).toBe('0');
    expect(skipped).toEqual([]);
    expect(() => readProfile('[1,2]')).toThrow('does not hold a settings profile');
    expect(() => readProfile('{"fontSize": ')).toThrow('not valid JSON');
  });
});

describe('settings controller', () => {
  let shell: MockShell;
  let store: StoreService;
  beforeEach(() => {
    resetStoreService();
    shell = installMockShell();
    store = new StoreService();
  });

  it('saves the fonts into the record and the UI state, and reports a failed write', async () => {
    shell.seedStore({ 'app.settings.v1': { savedQueries: [] } });
    const settings = new SettingsService(() => store);
    await settings.init();
    const ui = new UiState(() => store);
    const c = new SettingsController(settings, ui, toasts());
    await c.saveSettings(16, 'Iosevka', false);
    expect(shell.onDisk()['app.settings.v1']).toEqual({ savedQueries: [], fontSize: 16, fontFamily: 'Iosevka', saveWindowSize: false });
    expect(shell.onDisk()['uiState']).toMatchObject({ fontSize: 16, fontFamily: 'Iosevka', saveWindowSize: false });
    expect(document.documentElement.style.getPropertyValue('--log-font-size')).toBe('16px');
    shell.storeFailure = 'disk full';
    await expect(c.saveSettings(17, 'Iosevka', false)).rejects.toThrow('disk full');
  });

  it('exports and imports with toasts that carry the back end text', async () => {
    const t = toasts();
    const c = new SettingsController(new SettingsService(() => store), new UiState(() => store), t);
    shell.answer('export_profile', () => {
      throw 'Cannot export over the settings file';
    });
    expect(await c.exportProfile('/home/u/settings.json', {})).toBe(false);
    shell.answer('import_profile', JSON.stringify({ fontSize: 15.5, fontFamily: 'Hack', sidebarWidth: 250 }));
    expect(await c.importProfile('/tmp/p.json')).toEqual({ fontFamily: 'Hack', sidebarWidth: 250 });
    shell.answer('import_profile', () => {
      throw 'Failed to read profile: No such file or directory';
    });
    expect(await c.importProfile('/tmp/gone.json')).toBeNull();
    expect(t.shown).toEqual([
      ['error', 'Export failed: Cannot export over the settings file'],
      ['success', 'Imported profile from /tmp/p.json'],
      ['warning', 'Skipped invalid settings in the profile: fontSize'],
      ['error', 'Import failed: Failed to read profile: No such file or directory']
    ]);
  });

  it.each([
    ['/home/u/.local/share/co.corvath.brindlex/settings.json', '/home/u/.local/share/co.corvath.brindlex/'],
    ['C:\\Users\\u\\settings.json', 'C:\\Users\\u\\'],
    ['/mixed\\dir/file', '/mixed\\dir/'],
    ['settings.json', 'settings.json']
  ])('opens the folder of %s at %s', (path, folder) => {
    expect(folderOf(path)).toBe(folder);
  });
});

describe('custom themes', () => {
  const withTwo = (): ThemeSettings => {
    let s = defaultThemeSettings();
    for (const n of ['Ocean', 'Forest Night']) {
      const r = saveCustomTheme(s, css(n, n === 'Ocean' ? 'light' : 'dark'), null);
      if (!r.ok) throw new Error(r.error);
      s = r.settings;
    }
    return s;
  };

  it('names a theme without a name after its place, skipping names in use', () => {
    const s = withTwo();
    const r = saveCustomTheme(s, css(null), null, 1234);
    expect(r.ok && r.theme).toMatchObject({ name: 'Custom 3', colorScheme: 'light', createdAt: 1234 });
    const named = saveCustomTheme(s, css('Custom 3'), null);
    if (!named.ok) throw new Error(named.error);
    const next = saveCustomTheme(named.settings, css(null), null);
    expect(next.ok && next.theme.name).toBe('Custom 4');
  });

  it.each([
    ['dark', 'A theme named "dark" already exists'],
    ['Corporate', 'A theme named "Corporate" already exists'],
    ['ocean', 'A theme named "ocean" already exists']
  ])('refuses the name %s', (name, error) => {
    expect(saveCustomTheme(withTwo(), css(name), null)).toEqual({ ok: false, error });
  });

  it('reports invalid CSS and edits a theme in place under its own name', () => {
    expect(saveCustomTheme(withTwo(), '   ', null)).toEqual({ ok: false, error: 'Theme CSS cannot be empty' });
    const s = withTwo();
    const ocean = s.customThemes[0];
    const kept = saveCustomTheme(s, css('Ocean', 'dark'), ocean.id);
    expect(kept.ok && kept.settings.customThemes.map((t) => [t.id, t.name, t.colorScheme])).toEqual([
      [ocean.id, 'Ocean', 'dark'],
      [s.customThemes[1].id, 'Forest Night', 'dark']
    ]);
    expect(saveCustomTheme(s, css('Forest Night'), ocean.id)).toEqual({ ok: false, error: 'A theme named "Forest Night" already exists' });
    expect(nameTaken(s, 'Ocean', ocean.id)).toBe(false);
  });

  it('removing the theme a mode uses falls back to that mode default', () => {
    const s = withTwo();
    const [light, dark] = s.customThemes;
    const using = { ...s, lightTheme: light.id, darkTheme: dark.id };
    expect(removeCustomTheme(using, dark.id)).toMatchObject({ darkTheme: 'dark', lightTheme: light.id });
    expect(removeCustomTheme(using, light.id)).toMatchObject({ lightTheme: 'corporate', darkTheme: dark.id });
    expect(themesOfScheme(s, 'dark').map((t) => t.name)).toEqual(['Forest Night']);
  });
});
