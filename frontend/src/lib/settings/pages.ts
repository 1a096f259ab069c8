// The settings dialog's pages, in menu order. Updates is left out of builds
// whose updates come from a store.

export const SETTINGS_PAGES = [
  { id: 'general', label: 'General', icon: 'gear' },
  { id: 'theme', label: 'Theme', icon: 'paintpalette' },
  { id: 'parsing', label: 'Parsing', icon: 'curlybraces' },
  { id: 'llm', label: 'LLM', icon: 'sparkles' },
  { id: 'mcp', label: 'MCP', icon: 'network' },
  { id: 'shortcuts', label: 'Shortcuts', icon: 'keyboard' },
  { id: 'export-import', label: 'Export/Import', icon: 'square.and.arrow.down' }
] as const;

export const UPDATES_PAGE = { id: 'updates', label: 'Updates', icon: 'arrow.down.circle' } as const;

export type SettingsPageId = (typeof SETTINGS_PAGES)[number]['id'] | typeof UPDATES_PAGE.id;

export function isSettingsPage(id: unknown, storeBuild: boolean): id is SettingsPageId {
  if (id === UPDATES_PAGE.id) return !storeBuild;
  return SETTINGS_PAGES.some((p) => p.id === id);
}
