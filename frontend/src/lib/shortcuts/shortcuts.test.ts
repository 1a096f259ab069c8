import { cleanup, render } from '@testing-library/svelte';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { installMockShell, type MockShell } from '$lib/testing/mockShell';
import { resetStoreService, storeService, STORE_KEYS } from '$lib/store';
import { capturedCombination, displayText, matchesEvent, SHORTCUT_TABLE, type KeyCombination, type KeyEventLike } from './keys';
import KeyboardHelp from './KeyboardHelp.svelte';
import { ShortcutRegistry } from './registry.svelte';
import { handleUniversalKey, handleVimKey, pageScroll, VimChords, type KeyContext, type KeyPress, type KeyView } from './dispatch';

function ev(key: string, mods: Partial<KeyEventLike> = {}, code?: string): KeyEventLike {
  return { key, code, metaKey: false, ctrlKey: false, altKey: false, shiftKey: false, ...mods };
}

const combo = (key: string, modifiers: KeyCombination['modifiers'] = {}): KeyCombination => ({ key, modifiers });

describe('the shortcut table', () => {
  it('holds 47 shortcuts in registry order, three of them fixed', () => {
    const ids = SHORTCUT_TABLE.map((s) => s.id);
    expect(ids).toHaveLength(47);
    expect(ids.slice(0, 4)).toEqual(['system.settings', 'system.escape', 'system.help', 'navigation.down']);
    expect(ids.indexOf('tabs.switch1')).toBe(ids.indexOf('tabs.prev') + 1);
    expect(ids.indexOf('view.sidebar')).toBe(ids.indexOf('tabs.switch9') + 1);
    expect(ids.at(-1)).toBe('vim.halfUp');
    expect(SHORTCUT_TABLE.filter((s) => s.fixed).map((s) => s.id)).toEqual(['system.settings', 'system.escape', 'system.help']);
  });
});

describe('matching a key event', () => {
  it.each<[string, KeyCombination, KeyEventLike, boolean]>([
    ['the command modifier takes Ctrl', combo('t', { meta: true }), ev('t', { ctrlKey: true }), true],
    ['the command modifier takes Meta', combo('t', { meta: true }), ev('t', { metaKey: true }), true],
    ['without it neither may be held', combo('k'), ev('k', { ctrlKey: true }), false],
    ['a letter matches either case', combo('G', { shift: true }), ev('g', { shiftKey: true }), true],
    ['Shift must be exactly as set', combo('g'), ev('G', { shiftKey: true }), false],
    ['Alt must be exactly as set', combo('s', { meta: true }), ev('s', { ctrlKey: true, altKey: true }), false],
    ['space by key', combo(' '), ev(' '), true],
    ['space by code', combo(' '), ev('Spacebar', {}, 'Space'), true],
    ['other keys equal', combo('ArrowDown'), ev('ArrowDown'), true],
    ['other keys exactly', combo('ArrowDown'), ev('arrowdown'), false],
    // Shift turns "]" into "}": the physical key still matches
    ['shifted bracket by code', combo(']', { meta: true, shift: true }), ev('}', { ctrlKey: true, shiftKey: true }, 'BracketRight'), true],
    ['shifted digit by code', combo('1', { meta: true, shift: true }), ev('!', { ctrlKey: true, shiftKey: true }, 'Digit1'), true],
    ['the code counts only with Shift', combo(']', { meta: true }), ev('x', { ctrlKey: true }, 'BracketRight'), false],
    ['a shifted key by its own key', combo('{', { shift: true }), ev('{', { shiftKey: true }, 'BracketLeft'), true]
  ])('%s', (_name, c, e, expected) => {
    expect(matchesEvent(c, e)).toBe(expected);
  });
});

describe('display text', () => {
  it.each<[KeyCombination, string, string]>([
    [combo(',', { meta: true }), 'Ctrl+,', '⌘,'],
    [combo(']', { meta: true, shift: true }), 'Ctrl+Shift+]', '⌘⇧]'],
    [combo('x', { ctrl: true, alt: true }), 'Ctrl+Alt+X', '⌃⌥X'],
    [combo('ArrowUp'), '↑', '↑'],
    [combo('Escape'), 'Esc', 'Esc'],
    [combo('Enter'), '↵', '↵'],
    [combo(' '), 'Space', 'Space'],
    [combo('PageDown'), 'PgDn', 'PgDn'],
    [combo('F5'), 'F5', 'F5'],
    [combo('j'), 'j', 'j'],
    [combo('G', { shift: true }), 'G', 'G'],
    [combo('?', { shift: true }), '?', '?'],
    [combo('s', { meta: true, shift: true }), 'Ctrl+Shift+S', '⌘⇧S'],
    [combo(''), '', '']
  ])('%j', (c, linux, apple) => {
    expect(displayText(c, false)).toBe(linux);
    expect(displayText(c, true)).toBe(apple);
  });

  it('captures Ctrl as the command modifier and ignores a lone modifier', () => {
    expect(capturedCombination(ev('Shift', { shiftKey: true }))).toBeNull();
    expect(capturedCombination(ev('e', { ctrlKey: true, altKey: true }))).toEqual({ key: 'e', modifiers: { meta: true, alt: true } });
  });
});

describe('the registry', () => {
  let shell: MockShell;
  beforeEach(() => {
    resetStoreService();
    shell = installMockShell();
  });

  it('changes a shortcut, moves keys another had and stores only what differs from the defaults', async () => {
    const r = new ShortcutRegistry();
    const taken = r.updateShortcut('view.autoScroll', combo('t', { meta: true }));
    expect(taken.success).toBe(true);
    expect(taken.conflicts.map((s) => s.id)).toEqual(['tabs.new']);
    // The keys moved: New Tab has none, and no two shortcuts share keys.
    expect(r.display('view.autoScroll')).toBe('Ctrl+T');
    expect(r.display('tabs.new')).toBe('');
    expect(r.tip('New tab', 'tabs.new')).toBe('New tab');
    expect(r.tip('Resume auto-scroll', 'view.autoScroll')).toBe('Resume auto-scroll (Ctrl+T)');
    expect(r.isModified('tabs.new')).toBe(true);
    expect(r.find(combo('t', { meta: true }))?.id).toBe('view.autoScroll');
    r.updateShortcut('view.sidebar', combo('b', { meta: true }));
    await storeService().settled();
    expect(await storeService().get(STORE_KEYS.shortcuts)).toEqual({ 'view.autoScroll': combo('t', { meta: true }), 'tabs.new': combo('') });
    expect(r.updateShortcut('system.help', combo('h'))).toEqual({ success: false, conflicts: [] });
    expect(r.updateShortcut('nope', combo('h'))).toEqual({ success: false, conflicts: [] });
    expect(r.updateShortcut('tabs.close', combo(''))).toEqual({ success: false, conflicts: [] });
  });

  it('never takes the keys of a fixed shortcut', () => {
    const r = new ShortcutRegistry();
    const refused = r.updateShortcut('vim.down', combo('?', { shift: true }));
    expect(refused.success).toBe(false);
    expect(refused.conflicts.map((s) => s.id)).toEqual(['system.help']);
    expect(r.display('vim.down')).toBe('j');
    expect(r.display('system.help')).toBe('?');
  });

  it('takes the default keys back on a reset from the shortcut that has them now', () => {
    const r = new ShortcutRegistry();
    r.updateShortcut('view.autoScroll', combo('t', { meta: true }));
    r.resetShortcut('tabs.new');
    expect(r.display('tabs.new')).toBe('Ctrl+T');
    expect(r.display('view.autoScroll')).toBe('');
    r.resetAll();
    expect(r.display('view.autoScroll')).toBe('Ctrl+Shift+S');
  });

  it('gives keys that an older version let two shortcuts share to the one the user gave them, the other none', async () => {
    shell.seedStore({
      [STORE_KEYS.shortcuts]: {
        'view.autoScroll': { key: 't', modifiers: { meta: true } },
        'vim.up': { key: 'j', modifiers: {} },
        'vim.expand': { key: 'j', modifiers: {} },
        'view.sidebar': { key: '', modifiers: {} }
      }
    });
    const r = new ShortcutRegistry();
    await r.load();
    expect(r.display('view.autoScroll')).toBe('Ctrl+T');
    expect(r.display('tabs.new')).toBe('');
    expect(r.display('vim.up')).toBe('j');
    expect(r.display('vim.down')).toBe('');
    expect(r.display('vim.expand')).toBe('');
    expect(r.display('view.sidebar')).toBe('');
    const keys = r.all().filter((s) => s.currentKeys.key !== '').map((s) => displayText(s.currentKeys, false));
    expect(new Set(keys).size).toBe(keys.length);
  });

  it('shows the vim keys as they are typed', () => {
    const r = new ShortcutRegistry();
    expect(['vim.down', 'vim.up', 'vim.expand', 'vim.collapse', 'vim.top', 'vim.bottom', 'vim.toggle', 'vim.nextPinOrMarker'].map((id) => r.display(id))).toEqual([
      'j',
      'k',
      'l',
      'h',
      'gg',
      'G',
      'za',
      '}'
    ]);
    r.updateShortcut('vim.top', combo('x', { alt: true }));
    expect(r.display('vim.top')).toBe('Alt+X Alt+X');
  });

  it('resets one or all, leaving the fixed ones', async () => {
    const r = new ShortcutRegistry();
    r.updateShortcut('tabs.new', combo('n', { meta: true }));
    r.updateShortcut('vim.down', combo('ArrowDown', { alt: true }));
    expect(r.isModified('tabs.new')).toBe(true);
    r.resetShortcut('tabs.new');
    expect(r.isModified('tabs.new')).toBe(false);
    expect(r.isModified('vim.down')).toBe(true);
    r.resetAll();
    expect(r.all().every((s) => !r.isModified(s.id))).toBe(true);
    await storeService().settled();
    expect(await storeService().get(STORE_KEYS.shortcuts)).toEqual({});
  });

  it('loads saved keys, passing over fixed, unknown and malformed entries', async () => {
    shell.seedStore({
      [STORE_KEYS.shortcuts]: {
        'tabs.new': { key: 'n', modifiers: { meta: true } },
        'system.settings': { key: 'p', modifiers: { meta: true } },
        'nope.nothing': { key: 'q', modifiers: {} },
        'tabs.close': { key: 'w', modifiers: { meta: 'yes' } },
        'view.mode': 'Ctrl+L'
      }
    });
    const r = new ShortcutRegistry();
    await r.load();
    expect(r.display('tabs.new')).toBe('Ctrl+N');
    expect(r.display('system.settings')).toBe('Ctrl+,');
    expect(r.display('tabs.close')).toBe('Ctrl+W');
    expect(r.display('view.mode')).toBe('Ctrl+Shift+L');
  });

  it('keeps its keys when the store cannot be read', async () => {
    shell.storeFailure = 'disk gone';
    const r = new ShortcutRegistry();
    await r.load();
    expect(r.display('tabs.new')).toBe('Ctrl+T');
  });
});

// ---- dispatch ------------------------------------------------------------------

function view(n: number, extra: Partial<KeyView> = {}): KeyView & { expanded: Set<string> } {
  const expanded = new Set<string>();
  const logs = Array.from({ length: n }, (_, i) => ({ id: `e${i}`, Plain: `line ${i}` })) as unknown[];
  return {
    focusedLogIndex: -1,
    logs,
    pinnedLogs: new Set<string>(),
    get expandedLogs() {
      return expanded;
    },
    expanded,
    toggleExpand: (id) => (expanded.has(id) ? expanded.delete(id) : expanded.add(id)),
    expand: (id) => void expanded.add(id),
    collapse: (id) => void expanded.delete(id),
    ...extra
  };
}

function harness(options: { view?: KeyView; overlay?: boolean; selection?: boolean; tabs?: string[]; now?: () => number } = {}) {
  const calls: string[] = [];
  const rec =
    (name: string) =>
    (...args: unknown[]) =>
      calls.push(args.length ? `${name}:${args.join(',')}` : name);
  const v = options.view ?? view(20);
  const tabs = options.tabs ?? ['t1', 't2', 't3'];
  const ctx: KeyContext = {
    view: () => v,
    overlayOpen: () => options.overlay ?? false,
    vimMode: () => true,
    listHeight: () => 360,
    hasTextSelection: () => options.selection ?? false,
    now: options.now,
    actions: {
      openSettings: rec('settings'),
      toggleHelp: rec('help'),
      focusSearch: rec('focusSearch'),
      newTab: rec('newTab'),
      tabIds: () => tabs,
      activeTabId: () => 't1',
      switchTab: rec('switch'),
      closeTab: rec('close'),
      togglePin: rec('pin'),
      addMarkerAbove: rec('marker'),
      copyEntry: (item) => calls.push(`copy:${(item as { id: string }).id}`),
      scrollToIndex: rec('scrollTo'),
      scrollBy: rec('scrollBy'),
      toggleSidebar: rec('sidebar')
    }
  };
  return { ctx, calls, v };
}

function el(tag: string, attrs: Record<string, string> = {}): HTMLElement {
  const e = document.createElement(tag);
  for (const [k, v] of Object.entries(attrs)) e.setAttribute(k, v);
  document.body.appendChild(e);
  return e;
}

const press = (key: string, target: EventTarget | null = document.body, mods: Partial<KeyEventLike> = {}, code?: string): KeyPress => ({
  ...ev(key, mods, code),
  target
});

describe('the universal handler', () => {
  const shortcuts = new ShortcutRegistry().all();

  it('leaves typing alone in a field but still takes the command shortcuts', () => {
    const { ctx, calls } = harness();
    const input = el('textarea');
    expect(handleUniversalKey(press('/', input), shortcuts, ctx)).toBe(false);
    expect(handleUniversalKey(press('ArrowDown', input), shortcuts, ctx)).toBe(false);
    expect(handleUniversalKey(press('t', input, { ctrlKey: true }), shortcuts, ctx)).toBe(true);
    expect(calls).toEqual(['newTab']);
  });

  it('blurs a field on Escape, but leaves it to an open suggestion list', () => {
    const { ctx } = harness();
    const input = el('input');
    input.focus();
    input.setAttribute('data-autocomplete-open', 'true');
    expect(handleUniversalKey(press('Escape', input), shortcuts, ctx)).toBe(false);
    expect(document.activeElement).toBe(input);
    input.removeAttribute('data-autocomplete-open');
    expect(handleUniversalKey(press('Escape', input), shortcuts, ctx)).toBe(true);
    expect(document.activeElement).not.toBe(input);
    // Outside a field Escape has nothing to do here (and is not cancelled).
    expect(handleUniversalKey(press('Escape'), shortcuts, ctx)).toBe(false);
  });

  it('with a dialog or menu open lets only the system shortcuts act', () => {
    const { ctx, calls } = harness({ overlay: true });
    expect(handleUniversalKey(press('t', document.body, { ctrlKey: true }), shortcuts, ctx)).toBe(false);
    expect(handleUniversalKey(press('ArrowDown'), shortcuts, ctx)).toBe(false);
    expect(handleUniversalKey(press('?', document.body, { shiftKey: true }), shortcuts, ctx)).toBe(true);
    expect(calls).toEqual(['help']);
  });

  it('leaves Enter, Space and the arrows to a focused control', () => {
    const { ctx, calls, v } = harness();
    for (const target of [el('button'), el('div', { role: 'tab' }), el('div', { role: 'separator' }), el('input', { type: 'checkbox' }), el('div', { 'data-drag-handle': '' })]) {
      for (const key of ['Enter', ' ', 'ArrowDown', 'End', 'PageDown']) expect(handleUniversalKey(press(key, target), shortcuts, ctx)).toBe(false);
    }
    expect(calls).toEqual([]);
    // An entry's header moves through the list with the arrows, keeps
    // Enter for itself (it expands) and pins on Space.
    const header = el('div', { role: 'button', 'data-entry-header': '' });
    expect(handleUniversalKey(press('ArrowDown', header), shortcuts, ctx)).toBe(true);
    expect(v.focusedLogIndex).toBe(0);
    expect(handleUniversalKey(press('Enter', header), shortcuts, ctx)).toBe(false);
    expect(handleUniversalKey(press(' ', header), shortcuts, ctx)).toBe(true);
    expect(calls.filter((c) => !c.startsWith('scrollTo'))).toEqual(['pin:e0']);
    calls.length = 0;
    expect(handleUniversalKey(press('/', el('button')), shortcuts, ctx)).toBe(true);
    // An expanded entry's scrolling details keep the keys that scroll them.
    const details = el('div', { role: 'region', 'data-own-scroll': '' });
    for (const key of ['ArrowDown', 'ArrowUp', 'Home', 'End', 'PageDown', 'PageUp']) expect(handleUniversalKey(press(key, details), shortcuts, ctx)).toBe(false);
    expect(v.focusedLogIndex).toBe(0);
  });

  it('moves the focus and acts on the focused entry, never on a marker', () => {
    const v = view(3);
    (v.logs as unknown[])[1] = { id: 'm1', Marker: { label: 'x' } };
    const { ctx, calls } = harness({ view: v });
    handleUniversalKey(press('ArrowUp'), shortcuts, ctx);
    expect(v.focusedLogIndex).toBe(2);
    handleUniversalKey(press('ArrowDown'), shortcuts, ctx);
    expect(v.focusedLogIndex).toBe(2);
    expect(handleUniversalKey(press(' '), shortcuts, ctx)).toBe(true);
    expect(handleUniversalKey(press('c', document.body, { ctrlKey: true }), shortcuts, ctx)).toBe(true);
    handleUniversalKey(press('ArrowUp'), shortcuts, ctx);
    expect(v.focusedLogIndex).toBe(1);
    expect(handleUniversalKey(press(' '), shortcuts, ctx)).toBe(false);
    expect(handleUniversalKey(press('Enter'), shortcuts, ctx)).toBe(false);
    expect(calls.filter((c) => !c.startsWith('scrollTo'))).toEqual(['pin:e2', 'copy:e2']);
  });

  it('leaves Ctrl+C to the browser over selected text', () => {
    const v = view(3, { focusedLogIndex: 0 });
    const { ctx, calls } = harness({ view: v, selection: true });
    expect(handleUniversalKey(press('c', document.body, { ctrlKey: true }), shortcuts, ctx)).toBe(false);
    expect(calls).toEqual([]);
  });

  it('switches tabs by number only when the tab exists, and cycles with the brackets', () => {
    const { ctx, calls } = harness();
    expect(handleUniversalKey(press('4', document.body, { ctrlKey: true }), shortcuts, ctx)).toBe(true);
    expect(handleUniversalKey(press('2', document.body, { ctrlKey: true }), shortcuts, ctx)).toBe(true);
    expect(handleUniversalKey(press('{', document.body, { ctrlKey: true, shiftKey: true }, 'BracketLeft'), shortcuts, ctx)).toBe(true);
    expect(calls).toEqual(['switch:t2', 'switch:t3']);
  });

  it('runs the shortcut that keys were moved to, and nothing on the keys of the one that lost them', () => {
    const r = new ShortcutRegistry();
    r.updateShortcut('view.sidebar', combo('t', { meta: true }));
    const { ctx, calls } = harness();
    expect(handleUniversalKey(press('t', document.body, { ctrlKey: true }), r.all(), ctx)).toBe(true);
    expect(calls).toEqual(['sidebar']);
    expect(handleUniversalKey(press('b', document.body, { ctrlKey: true }), r.all(), ctx)).toBe(false);
    expect(calls).toEqual(['sidebar']);
  });
});

describe('page scrolling', () => {
  it.each<[number | null, number, number, number, number]>([
    // height, fraction, focused before, expected focus, scrolled by
    [360, 0.9, -1, 10, 324],
    [3600, 0.9, 5, 95, 3240],
    [360, -0.5, 4, 0, -180],
    [null, 0.5, 195, 199, 300]
  ])('height %s by %s from %s', (height, fraction, from, to, by) => {
    const v = view(200, { focusedLogIndex: from });
    const { ctx, calls } = harness({ view: v });
    ctx.listHeight = () => height;
    pageScroll(ctx, fraction);
    expect(v.focusedLogIndex).toBe(to);
    expect(calls[0]).toBe(`scrollBy:${by}`);
  });
});

describe('the vim keys', () => {
  const shortcuts = new ShortcutRegistry().all();

  function vim(options: { view?: KeyView } = {}) {
    let t = 1_000_000;
    const h = harness({ ...options, now: () => t });
    const chords = new VimChords(() => t);
    const key = (k: string, mods: Partial<KeyEventLike> = {}) => handleVimKey(press(k, document.body, mods), shortcuts, h.ctx, chords, () => 7);
    return { ...h, key, advance: (ms: number) => (t += ms) };
  }

  it('goes to the top on "g" twice within 600 ms, not with 700 ms between', () => {
    vi.useFakeTimers();
    try {
      const { key, v, advance } = vim({ view: view(20, { focusedLogIndex: 12 }) });
      key('g');
      advance(700);
      vi.advanceTimersByTime(700);
      key('g');
      expect(v.focusedLogIndex).toBe(12);
      advance(600 - 1);
      key('g');
      expect(v.focusedLogIndex).toBe(0);
    } finally {
      vi.useRealTimers();
    }
  });

  it('toggles the focused entry on "z" then "a"; "a" alone does nothing', () => {
    const { key, v, advance } = vim({ view: view(5, { focusedLogIndex: 2 }) });
    expect(key('a').handled).toBe(false);
    const z = key('z');
    expect(z).toEqual({ handled: true, cancel: false });
    advance(300);
    expect(key('a').handled).toBe(true);
    expect([...(v as ReturnType<typeof view>).expanded]).toEqual(['e2']);
    advance(100);
    expect(key('a').handled).toBe(false);
  });

  it('starts j and k at the first entry in view and jumps between pins and markers', () => {
    const v = view(20);
    (v.logs as unknown[])[3] = { id: 'm', Marker: {} };
    (v.pinnedLogs as Set<string>).add('e15');
    const { key } = vim({ view: v });
    key('j');
    expect(v.focusedLogIndex).toBe(7);
    key('}', { shiftKey: true });
    expect(v.focusedLogIndex).toBe(15);
    key('{', { shiftKey: true });
    expect(v.focusedLogIndex).toBe(3);
    key('G', { shiftKey: true });
    expect(v.focusedLogIndex).toBe(19);
    key('Escape');
    expect(v.focusedLogIndex).toBe(-1);
  });

  it('does not half-page with Ctrl held, nor act in a field or under a dialog', () => {
    const { key, calls, ctx, v } = vim({ view: view(50, { focusedLogIndex: 0 }) });
    expect(key('d', { ctrlKey: true }).handled).toBe(false);
    expect(key('d').handled).toBe(true);
    expect(calls[0]).toBe('scrollBy:180');
    ctx.overlayOpen = () => true;
    expect(key('j').handled).toBe(false);
    ctx.overlayOpen = () => false;
    const chords = new VimChords();
    expect(handleVimKey(press('j', el('input')), shortcuts, ctx, chords).handled).toBe(false);
    expect(v.focusedLogIndex).toBe(10);
  });
});

describe('the keyboard help', () => {
  beforeEach(() => {
    resetStoreService();
    installMockShell();
  });
  afterEach(() => cleanup());

  it('lists every vim key the window answers, as it is typed', () => {
    const { container } = render(KeyboardHelp, { isOpen: true, onClose: () => {}, registry: new ShortcutRegistry() });
    const section = [...container.querySelectorAll('section')].find((s) => s.querySelector('h3')?.textContent === 'Vim Mode Shortcuts')!;
    const rows = [...section.querySelectorAll('dl > div')].map((d) => [d.querySelector('dt')!.textContent, d.querySelector('dd')!.textContent!.trim()]);
    expect(rows).toEqual([
      ['Move Down', 'j'],
      ['Move Up', 'k'],
      ['Go to Top', 'gg'],
      ['Go to Bottom', 'G'],
      ['Expand Log', 'l'],
      ['Collapse Log', 'h'],
      ['Toggle Expand', 'za'],
      ['Add Marker', 'm'],
      ['Prev Pin/Marker', '{'],
      ['Next Pin/Marker', '}'],
      ['Pin Log', 'p'],
      ['Half Page Down', 'd'],
      ['Half Page Up', 'u']
    ]);
    // Space pins the focused entry, Enter expands it.
    expect(container.textContent).toMatch(/Expand\/Collapse\s*↵\s*Pin\/Unpin\s*Space/);
  });
});

