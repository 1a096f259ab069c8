import '$lib/testing/domPolyfills';
import { cleanup, fireEvent, render, screen } from '@testing-library/svelte';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { flushAsync, installMockShell, type MockShell } from '$lib/testing/mockShell';
import { resetStoreService, STORE_KEYS } from '$lib/store';
import { AutoDetectClient } from '$lib/autodetect/client.svelte';
import { MainPage } from '$lib/window/mainPage.svelte';
import TabBar from './TabBar.svelte';
import { DeletedTabsStore, TabsStore } from './tabsStore.svelte';
import { closedAgo, moveId, reorderKey, type TabMove } from './tabBarLogic';

describe('tab bar rules', () => {
  const now = Date.parse('2026-03-01T12:00:00Z');
  it.each([
    [59_000, 'just now'],
    [60_000, '1m ago'],
    [59 * 60_000 + 59_000, '59m ago'],
    [61 * 60_000, '1h ago'],
    [23 * 3_600_000 + 59 * 60_000, '23h ago'],
    [-5_000, 'just now']
  ])('closed %d ms ago reads %s', (ago, text) => {
    expect(closedAgo(new Date(now - ago).toISOString(), now)).toBe(text);
  });

  it.each<[string, TabMove, string[] | null]>([
    ['b', 'left', ['b', 'a', 'c']],
    ['b', 'right', ['a', 'c', 'b']],
    ['a', 'left', null],
    ['c', 'right', null],
    ['c', 'first', ['c', 'a', 'b']],
    ['a', 'last', ['b', 'c', 'a']],
    ['zz', 'left', null]
  ])('moving %s %s', (id, move, expected) => {
    expect(moveId(['a', 'b', 'c'], id, move)).toEqual(expected);
  });

  it('moves only with Ctrl (or Cmd) and Shift, never with Alt', () => {
    const key = (key: string, mods: Partial<KeyboardEvent>) =>
      reorderKey({ key, ctrlKey: false, metaKey: false, shiftKey: false, altKey: false, ...mods });
    expect(key('ArrowLeft', { ctrlKey: true, shiftKey: true })).toBe('left');
    expect(key('End', { metaKey: true, shiftKey: true })).toBe('last');
    expect(key('ArrowLeft', { ctrlKey: true })).toBeNull();
    expect(key('ArrowLeft', { shiftKey: true })).toBeNull();
    expect(key('ArrowRight', { ctrlKey: true, shiftKey: true, altKey: true })).toBeNull();
    expect(key('a', { ctrlKey: true, shiftKey: true })).toBeNull();
  });
});

describe('tab bar', () => {
  let shell: MockShell;
  let page: MainPage;
  afterEach(() => cleanup());

  const record = (id: string, name: string, logCount = 0) => [
    id,
    { id, name, createdAt: '', sources: [], maxLogs: 10000, stats: { logCount, memoryUsage: 0, lastActivity: '' } }
  ];

  beforeEach(async () => {
    resetStoreService();
    shell = installMockShell({ create_tab: null, close_tab: null, set_tab_order: null, set_tab_name: null });
    shell.seedStore({
      [STORE_KEYS.tabsState]: { tabs: [record('a', 'Alpha', 1234), record('b', 'Beta'), record('c', 'Gamma')], activeTabId: 'a' }
    });
    const deleted = new DeletedTabsStore();
    page = new MainPage({ tabs: new TabsStore(deleted), deleted, autoDetect: new AutoDetectClient(), toast: { success() {}, error() {}, warning() {}, info() {} } });
    await page.tabs.initialize();
    await flushAsync();
  });

  const shownNames = () => screen.getAllByRole('tab').map((t) => t.querySelector('[id^="tab-name-"]')!.textContent);
  const lastOrder = () => shell.calls('set_tab_order').at(-1)?.args.order;

  it('names each tab by its name alone and only the active one is reachable with Tab', () => {
    render(TabBar, { page });
    const alpha = screen.getByRole('tab', { name: 'Alpha' });
    expect(alpha.getAttribute('aria-selected')).toBe('true');
    expect(alpha.tabIndex).toBe(0);
    expect(screen.getByRole('tab', { name: 'Beta' }).tabIndex).toBe(-1);
    expect(alpha.getAttribute('aria-describedby')).toBe('tab-count-a');
    expect(document.getElementById('tab-count-a')!.textContent).toBe('1,234');
  });

  it('moves the focus with the arrows, selects with Enter and reorders with Ctrl+Shift+arrows', async () => {
    render(TabBar, { page });
    const alpha = screen.getByRole('tab', { name: 'Alpha' });
    alpha.focus();
    await fireEvent.keyDown(alpha, { key: 'ArrowRight' });
    const beta = screen.getByRole('tab', { name: 'Beta' });
    expect(document.activeElement).toBe(beta);
    expect(page.tabs.activeTabId).toBe('a');

    await fireEvent.keyDown(beta, { key: 'ArrowLeft', ctrlKey: true, shiftKey: true });
    await flushAsync();
    expect(shownNames()).toEqual(['Beta', 'Alpha', 'Gamma']);
    expect(lastOrder()).toEqual(['b', 'a', 'c']);
    // The moved tab keeps the focus, so a second press moves it again.
    expect(document.activeElement).toBe(screen.getByRole('tab', { name: 'Beta' }));
    await fireEvent.keyDown(document.activeElement!, { key: 'End', ctrlKey: true, shiftKey: true });
    await flushAsync();
    expect(lastOrder()).toEqual(['a', 'c', 'b']);

    await fireEvent.keyDown(document.activeElement!, { key: 'Enter' });
    expect(page.tabs.activeTabId).toBe('b');
    await fireEvent.keyDown(document.activeElement!, { key: 'Home' });
    expect(document.activeElement).toBe(screen.getByRole('tab', { name: 'Alpha' }));
  });

  it('pulses a tab icon only while a detection runs, never while it only collects samples', async () => {
    render(TabBar, { page });
    page.autoDetect.statuses = new Map([
      ['a', { type: 'Collecting', sampleCount: 2, startedAt: '' }],
      ['b', { type: 'Analyzing' }]
    ]);
    await flushAsync();
    const icon = (title: string) => screen.getByTitle(title).closest('span')!;
    const animated = (el: Element) => [el, ...el.querySelectorAll('*')].some((e) => /\banimate-/.test(e.getAttribute('class') ?? ''));
    expect(animated(icon('Collecting log samples (2 unique samples)'))).toBe(false);
    expect(animated(icon('Analyzing log format...'))).toBe(true);
  });

  it('reads no tab box when counts arrive, only when the order changes', async () => {
    render(TabBar, { page });
    // The move animation reads each tab's box on the tab bar's updates; a
    // read in the middle of an update lays the whole page out.
    const read: string[] = [];
    const own = Element.prototype.getBoundingClientRect;
    const spy = vi.spyOn(Element.prototype, 'getBoundingClientRect').mockImplementation(function (this: Element) {
      const wrapper = this.closest('[data-tab-wrapper]');
      if (wrapper) read.push(wrapper.getAttribute('data-tab-wrapper')!);
      return own.call(this);
    });
    try {
      for (const n of [1, 2, 3]) {
        page.tabs.updateStats('b', { logCount: n * 1000 });
        page.tabs.updateStats('a', { logCount: 1234 + n });
        await flushAsync();
      }
      expect(document.getElementById('tab-count-b')!.textContent).toBe('3,000');
      expect(document.getElementById('tab-count-a')!.textContent).toBe('1,237');
      expect(read).toEqual([]);
      page.tabs.reorderTabs(['c', 'a', 'b']);
      await flushAsync();
      expect(shownNames()).toEqual(['Gamma', 'Alpha', 'Beta']);
      expect(new Set(read)).toEqual(new Set(['a', 'b', 'c']));
    } finally {
      spy.mockRestore();
    }
  });

  it('reads no tab box when a tab is added at the end, and slides the tabs a close or a move shifts', async () => {
    render(TabBar, { page });
    // Each tab 100 px wide, in the bar's order.
    const read: string[] = [];
    const box = vi.spyOn(Element.prototype, 'getBoundingClientRect').mockImplementation(function (this: Element) {
      const wrapper = this.closest<HTMLElement>('[data-tab-wrapper]');
      if (wrapper) read.push(wrapper.dataset.tabWrapper!);
      const at = wrapper ? [...document.querySelectorAll('[data-tab-wrapper]')].indexOf(wrapper) : 0;
      return new DOMRect(at * 100, 0, 100, 30);
    });
    const slid: [string, string][] = [];
    const ownAnimate = Element.prototype.animate;
    const animate = vi.spyOn(Element.prototype, 'animate').mockImplementation(function (this: Element, frames, options) {
      const id = (this as HTMLElement).dataset.tabWrapper;
      if (id) slid.push([id, String((frames as Keyframe[])[0].transform)]);
      return ownAnimate.call(this, frames, options);
    });
    try {
      const delta = await page.tabs.createTab({ name: 'Delta' });
      await flushAsync();
      expect(shownNames()).toEqual(['Alpha', 'Beta', 'Gamma', 'Delta']);
      expect(read).toEqual([]);
      expect(slid).toEqual([]);

      await page.tabs.deleteTab('b');
      await flushAsync();
      expect(shownNames()).toEqual(['Alpha', 'Gamma', 'Delta']);
      expect(slid).toEqual([
        ['c', 'translate(100px, 0px)'],
        [delta.id, 'translate(100px, 0px)']
      ]);

      slid.length = 0;
      page.tabs.reorderTabs(['c', 'a']);
      await flushAsync();
      expect(shownNames()).toEqual(['Gamma', 'Alpha', 'Delta']);
      expect(slid).toEqual([
        ['c', 'translate(100px, 0px)'],
        ['a', 'translate(-100px, 0px)']
      ]);
    } finally {
      box.mockRestore();
      animate.mockRestore();
    }
  });

  it('asks before closing with Delete and names the entries that go', async () => {
    render(TabBar, { page });
    await fireEvent.keyDown(screen.getByRole('tab', { name: 'Alpha' }), { key: 'Delete' });
    await flushAsync();
    expect(screen.getByText('Close this tab? It contains 1,234 log entries that will be lost.')).toBeTruthy();
    expect(page.tabs.map.has('a')).toBe(true);
    await fireEvent.click(screen.getByRole('button', { name: 'Close Tab' }));
    await flushAsync();
    expect(page.tabs.map.has('a')).toBe(false);
    expect(shell.calls('close_tab').map((c) => c.args.tabId)).toEqual(['a']);
    expect(page.deleted.count).toBe(1);
  });
});
