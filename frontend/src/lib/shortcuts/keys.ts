// Key combinations: the table of the main window's shortcuts, how a key
// event matches a combination, when two combinations are the same, and how
// one is written for the user.

export interface KeyModifiers {
  // The command modifier: Meta or Ctrl.
  meta?: boolean;
  ctrl?: boolean;
  alt?: boolean;
  shift?: boolean;
}

export interface KeyCombination {
  key: string;
  modifiers: KeyModifiers;
}

export type ShortcutCategory = 'system' | 'navigation' | 'actions' | 'tabs' | 'view' | 'vim';

export const CATEGORIES: { id: ShortcutCategory; title: string }[] = [
  { id: 'system', title: 'System' },
  { id: 'navigation', title: 'Navigation' },
  { id: 'actions', title: 'Actions' },
  { id: 'tabs', title: 'Tabs' },
  { id: 'view', title: 'View' },
  { id: 'vim', title: 'Vim Mode' }
];

export interface ShortcutDefinition {
  id: string;
  name: string;
  description: string;
  category: ShortcutCategory;
  keys: KeyCombination;
  fixed?: boolean;
  // The key pressed after the shortcut's own to make a two-key command
  // ("again": the same key twice, as "gg").
  then?: string;
}

// The keys of a shortcut that has none (its keys were given to another).
export const NO_KEYS: KeyCombination = { key: '', modifiers: {} };

export function hasKeys(combo: KeyCombination | null | undefined): combo is KeyCombination {
  return !!combo && combo.key !== '';
}

const META = { meta: true };
const META_SHIFT = { meta: true, shift: true };
const SHIFT = { shift: true };

function def(
  id: string,
  name: string,
  description: string,
  key: string,
  modifiers: KeyModifiers = {},
  fixed = false,
  then?: string
): ShortcutDefinition {
  const category = id.slice(0, id.indexOf('.')) as ShortcutCategory;
  return { id, name, description, category, keys: { key, modifiers }, fixed, ...(then ? { then } : {}) };
}

// Every shortcut, in registry order (the order dispatch tries them in).
export const SHORTCUT_TABLE: readonly ShortcutDefinition[] = [
  def('system.settings', 'Open Settings', 'Open the settings modal', ',', META, true),
  def('system.escape', 'Close/Cancel', 'Close modal or blur input', 'Escape', {}, true),
  def('system.help', 'Keyboard Help', 'Show keyboard shortcuts help', '?', SHIFT, true),
  def('navigation.down', 'Move Down', 'Move focus to next log entry', 'ArrowDown'),
  def('navigation.up', 'Move Up', 'Move focus to previous log entry', 'ArrowUp'),
  def('navigation.pageDown', 'Page Down', 'Scroll down by one page', 'PageDown'),
  def('navigation.pageUp', 'Page Up', 'Scroll up by one page', 'PageUp'),
  def('navigation.home', 'Go to Top', 'Jump to the first log entry', 'Home'),
  def('navigation.end', 'Go to Bottom', 'Jump to the last log entry', 'End'),
  def('navigation.focusSearch', 'Focus Search', 'Focus the search input', '/'),
  def('actions.expand', 'Expand/Collapse', 'Toggle expansion of focused log', 'Enter'),
  def('actions.pin', 'Pin/Unpin', 'Toggle pin on focused log', ' '),
  def('actions.copy', 'Copy Log', 'Copy focused log to clipboard', 'c', META),
  def('actions.clear', 'Clear Logs', 'Clear all logs (except pinned)', 'k', META),
  def('actions.saveQuery', 'Save Query', 'Save the current query', 's', META),
  def('actions.openSavedQueries', 'Open Saved Queries', 'Open the saved queries modal', 'o', META),
  def('actions.openHistory', 'Query History', 'Open the query history modal', 'h', META),
  def('tabs.new', 'New Tab', 'Create a new tab', 't', META),
  def('tabs.close', 'Close Tab', 'Close the current tab', 'w', META),
  def('tabs.settings', 'Tab Settings', 'Open current tab settings', '.', META),
  def('tabs.next', 'Next Tab', 'Switch to next tab', ']', META_SHIFT),
  def('tabs.prev', 'Previous Tab', 'Switch to previous tab', '[', META_SHIFT),
  ...Array.from({ length: 9 }, (_, i) => def(`tabs.switch${i + 1}`, `Switch to Tab ${i + 1}`, `Switch to tab ${i + 1}`, String(i + 1), META)),
  def('view.sidebar', 'Toggle Sidebar', 'Show or hide the sidebar', 'b', META),
  def('view.autoScroll', 'Toggle Auto Scroll', 'Enable or disable auto-scrolling', 's', META_SHIFT),
  def('view.mode', 'Switch View Mode', 'Toggle between list and table view', 'l', META_SHIFT),
  def('vim.down', 'Vim: Move Down', 'Move down (vim style)', 'j'),
  def('vim.up', 'Vim: Move Up', 'Move up (vim style)', 'k'),
  def('vim.top', 'Vim: Go to Top', 'Go to top (gg)', 'g', {}, false, 'again'),
  def('vim.bottom', 'Vim: Go to Bottom', 'Go to bottom (G)', 'G', SHIFT),
  def('vim.expand', 'Vim: Expand Log', 'Expand focused log (l)', 'l'),
  def('vim.collapse', 'Vim: Collapse Log', 'Collapse focused log (h)', 'h'),
  def('vim.toggle', 'Vim: Toggle Expand', 'Toggle expand/collapse (za)', 'z', {}, false, 'a'),
  def('vim.marker', 'Vim: Add Marker', 'Add marker above focused log (m)', 'm'),
  def('vim.prevPinOrMarker', 'Vim: Prev Pin/Marker', 'Jump to previous pin or marker ({)', '{', SHIFT),
  def('vim.nextPinOrMarker', 'Vim: Next Pin/Marker', 'Jump to next pin or marker (})', '}', SHIFT),
  def('vim.pin', 'Vim: Pin Log', 'Pin focused log (p)', 'p'),
  def('vim.halfDown', 'Vim: Half Page Down', 'Scroll half page down (d)', 'd'),
  def('vim.halfUp', 'Vim: Half Page Up', 'Scroll half page up (u)', 'u')
];

// What a handler needs of a key event.
export interface KeyEventLike {
  key: string;
  code?: string;
  metaKey: boolean;
  ctrlKey: boolean;
  altKey: boolean;
  shiftKey: boolean;
}

// The key a physical key gives without Shift, for the keys whose shifted
// form is another character ("]" → "}").
const UNSHIFTED: Record<string, string> = {
  BracketLeft: '[',
  BracketRight: ']',
  Comma: ',',
  Period: '.',
  Slash: '/',
  Semicolon: ';',
  Quote: "'",
  Backslash: '\\',
  Minus: '-',
  Equal: '=',
  Backquote: '`'
};

export function unshiftedKey(code: string | undefined): string | null {
  if (!code) return null;
  if (code in UNSHIFTED) return UNSHIFTED[code];
  const digit = /^Digit(\d)$/.exec(code);
  if (digit) return digit[1];
  const letter = /^Key([A-Z])$/.exec(code);
  if (letter) return letter[1].toLowerCase();
  return null;
}

function sameChar(a: string, b: string): boolean {
  return a.toLowerCase() === b.toLowerCase();
}

// Whether the event is the combination: the command modifier takes Meta or
// Ctrl, and without it neither may be held; Alt and Shift exactly as set.
export function matchesEvent(combo: KeyCombination, event: KeyEventLike): boolean {
  if (!hasKeys(combo)) return false;
  const m = combo.modifiers ?? {};
  const command = event.metaKey || event.ctrlKey;
  if (m.meta ? !command : command && !m.ctrl) return false;
  if (m.ctrl && !event.ctrlKey) return false;
  if (Boolean(m.alt) !== event.altKey) return false;
  if (Boolean(m.shift) !== event.shiftKey) return false;
  const key = combo.key;
  if (key === ' ') return event.key === ' ' || event.code === 'Space';
  if ([...key].length === 1) {
    if (typeof event.key === 'string' && [...event.key].length === 1 && sameChar(key, event.key)) return true;
    if (event.shiftKey) {
      const base = unshiftedKey(event.code);
      if (base !== null && sameChar(key, base)) return true;
    }
    return false;
  }
  return key === event.key;
}

// Two shortcuts without keys share none.
export function sameCombination(a: KeyCombination | null | undefined, b: KeyCombination | null | undefined): boolean {
  if (!hasKeys(a) || !hasKeys(b)) return false;
  const x = a.modifiers ?? {};
  const y = b.modifiers ?? {};
  return (
    a.key.toLowerCase() === b.key.toLowerCase() &&
    Boolean(x.meta) === Boolean(y.meta) &&
    Boolean(x.ctrl) === Boolean(y.ctrl) &&
    Boolean(x.alt) === Boolean(y.alt) &&
    Boolean(x.shift) === Boolean(y.shift)
  );
}

export function copyCombination(c: KeyCombination): KeyCombination {
  const m = c.modifiers ?? {};
  const modifiers: KeyModifiers = {};
  if (m.meta) modifiers.meta = true;
  if (m.ctrl) modifiers.ctrl = true;
  if (m.alt) modifiers.alt = true;
  if (m.shift) modifiers.shift = true;
  return { key: c.key, modifiers };
}

// A combination as read from the settings store (an empty key: a shortcut
// left without keys); null when it is not one.
export function readCombination(value: unknown): KeyCombination | null {
  if (!value || typeof value !== 'object' || Array.isArray(value)) return null;
  const v = value as Record<string, unknown>;
  if (typeof v.key !== 'string') return null;
  if (v.key === '') return copyCombination(NO_KEYS);
  const mods = v.modifiers === undefined ? {} : v.modifiers;
  if (!mods || typeof mods !== 'object' || Array.isArray(mods)) return null;
  const out: KeyModifiers = {};
  for (const name of ['meta', 'ctrl', 'alt', 'shift'] as const) {
    const flag = (mods as Record<string, unknown>)[name];
    if (flag === undefined) continue;
    if (typeof flag !== 'boolean') return null;
    if (flag) out[name] = true;
  }
  return { key: v.key, modifiers: out };
}

export function isApplePlatform(platform: string = typeof navigator !== 'undefined' ? navigator.platform : ''): boolean {
  return /Mac|iPhone|iPad|iPod/.test(platform);
}

const KEY_NAMES: Record<string, string> = {
  ArrowUp: '↑',
  ArrowDown: '↓',
  ArrowLeft: '←',
  ArrowRight: '→',
  Escape: 'Esc',
  Enter: '↵',
  ' ': 'Space',
  PageUp: 'PgUp',
  PageDown: 'PgDn'
};

// "Ctrl+Shift+]" (elsewhere) or "⌘⇧]" (Apple platforms); a character
// typed without Ctrl, Meta or Alt as it is typed ("j", "G", "{"); "" for
// no keys.
export function displayText(combo: KeyCombination | null | undefined, apple = isApplePlatform()): string {
  if (!combo || !hasKeys(combo)) return '';
  const m = combo.modifiers ?? {};
  if (!m.meta && !m.ctrl && !m.alt && [...combo.key].length === 1 && !KEY_NAMES[combo.key])
    return m.shift ? combo.key.toUpperCase() : combo.key.toLowerCase();
  let out = '';
  if (m.meta) out += apple ? '⌘' : 'Ctrl+';
  if (m.ctrl) out += apple ? '⌃' : 'Ctrl+';
  if (m.alt) out += apple ? '⌥' : 'Alt+';
  if (m.shift) out += apple ? '⇧' : 'Shift+';
  const named = KEY_NAMES[combo.key];
  if (named) out += named;
  else if ([...combo.key].length === 1) out += combo.key.toUpperCase();
  else out += combo.key;
  return out;
}

// The combination a key press gives while a shortcut is being changed: null
// for a pure modifier key or a key without a name. Ctrl is recorded as the command modifier.
export function capturedCombination(event: KeyEventLike): KeyCombination | null {
  // (a key the browser cannot name matches nothing later)
  if (['Control', 'Meta', 'Alt', 'Shift', 'AltGraph', 'OS', 'Unidentified'].includes(event.key)) return null;
  const modifiers: KeyModifiers = {};
  if (event.metaKey || event.ctrlKey) modifiers.meta = true;
  if (event.shiftKey) modifiers.shift = true;
  if (event.altKey) modifiers.alt = true;
  return { key: event.key, modifiers };
}

// A shortcut's keys as the user types them: a two-key command with its
// second key ("gg", "za").
export function shortcutKeysText(shortcut: { currentKeys: KeyCombination; then?: string }, apple = isApplePlatform()): string {
  const text = displayText(shortcut.currentKeys, apple);
  if (!text || !shortcut.then) return text;
  const second = shortcut.then === 'again' ? text : shortcut.then;
  // Keys with modifiers are written apart ("Ctrl+G Ctrl+G").
  return [...text].length === 1 ? text + second : `${text} ${second}`;
}
