// What every window does once when its layout is mounted: paint the theme,
// open the event stream, follow the system's colour scheme and the other
// windows' theme changes. `<html data-ready>` marks a window that is up.

import * as log from './log';
import { listen, readToken, ready, type Unlisten } from './shell';
import { storeService } from './store';
import {
  applyThemeToDOM,
  initializeTheme,
  initializeThemeAsync,
  injectAllCustomThemes,
  invalidateSettingsCache,
  loadThemeSettings,
  onSystemThemeChange,
  resolveThemeName
} from './theme';

export function startLayout(): () => void {
  // The address keeps no token (the client's start took it out before the
  // router read the address; a window whose address got one since loses it
  // here).
  readToken();
  initializeTheme();
  const stops: (() => void)[] = [];
  let destroyed = false;

  stops.push(
    onSystemThemeChange((mode) => {
      void loadThemeSettings().then((settings) => {
        if (!destroyed && settings.preference === 'system') applyThemeToDOM(resolveThemeName(settings, mode));
      });
    })
  );

  const listening: Promise<Unlisten> = listen<{ themeName?: string }>('theme-changed', async (e) => {
    await storeService().reload();
    invalidateSettingsCache();
    const settings = await loadThemeSettings();
    injectAllCustomThemes(settings.customThemes);
    if (!destroyed) applyThemeToDOM(typeof e.payload?.themeName === 'string' ? e.payload.themeName : resolveThemeName(settings));
  });

  void Promise.all([initializeThemeAsync(), ready()])
    .catch((error) => log.error(`[Layout] Start-up failed: ${String(error)}`))
    .finally(() => {
      if (!destroyed) document.documentElement.setAttribute('data-ready', '');
    });

  return () => {
    destroyed = true;
    for (const stop of stops) stop();
    void listening.then((unlisten) => unlisten());
  };
}
