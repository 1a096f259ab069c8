import '$lib/testing/domPolyfills';
import { cleanup, fireEvent, render, screen } from '@testing-library/svelte';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { flushAsync, installMockShell, type MockShell } from '$lib/testing/mockShell';
import { resetStoreService, STORE_KEYS } from '$lib/store';
import { AutoDetectClient } from '$lib/autodetect/client.svelte';
import { DeletedTabsStore, TabsStore } from '$lib/tabs/tabsStore.svelte';
import { MainPage } from '$lib/window/mainPage.svelte';
import QueryBar from './QueryBar.svelte';

let shell: MockShell;
let page: MainPage;

const record = (id: string, name: string, extra: Record<string, unknown> = {}) => [
  id,
  { id, name, createdAt: '', sources: [], maxLogs: 10000, stats: { logCount: 0, memoryUsage: 0, lastActivity: '' }, ...extra }
];

beforeEach(async () => {
  resetStoreService();
  shell = installMockShell({
    check_query: null,
    set_tab_order: null,
    create_tab: null,
    set_tab_query: null,
    query_logs_window: { logs: [], total: 0 },
    get_tab_pinned_ids: [],
    list_tab_markers: [],
    aggregate_fields: {},
    set_aggregation_interval: null,
    list_tab_sources: [],
    'plugin:window|set_min_size': null
  });
  shell.seedStore({
    [STORE_KEYS.tabsState]: {
      tabs: [record('a', 'Alpha', { searchTerm: 'level="warn"', queryHistory: ['old'] }), record('b', 'Beta')],
      activeTabId: 'a'
    },
    [STORE_KEYS.settings]: { savedQueries: [{ name: 'errors', query: 'level="error"' }] }
  });
  const deleted = new DeletedTabsStore();
  page = new MainPage({ tabs: new TabsStore(deleted), deleted, autoDetect: new AutoDetectClient(), toast: { success() {}, error() {}, warning() {}, info() {} } });
  await page.start();
  await flushAsync(10);
});

afterEach(() => {
  cleanup();
  page.teardown();
});

const box = () => screen.getByRole('combobox', { name: 'Query' }) as HTMLTextAreaElement;
const sent = () => shell.calls('set_tab_query').map((c) => [c.args.tabId, c.args.query]);

describe('query bar', () => {
  it('shows the tab query, sends a submitted one once after the pause and puts it first in the history', async () => {
    render(QueryBar, { page });
    expect(box().value).toBe('level="warn"');
    shell.recorded.length = 0;
    await fireEvent.input(box(), { target: { value: 'level="error"' } });
    // Shift+Enter is a new line, not a submit.
    await fireEvent.keyDown(box(), { key: 'Enter', shiftKey: true });
    await fireEvent.keyDown(box(), { key: 'Enter' });
    await fireEvent.keyDown(box(), { key: 'Enter' });
    await vi.waitFor(() => expect(sent()).toEqual([['a', 'level="error"']]), { timeout: 2000 });
    expect(page.manager.getState('a')!.queryHistory).toEqual(['level="error"', 'old']);
  });

  it('follows a tab switch and sends the new tab its own query', async () => {
    render(QueryBar, { page });
    await fireEvent.input(box(), { target: { value: 'x=1' } });
    await fireEvent.keyDown(box(), { key: 'Enter' });
    expect(sent()).toContainEqual(['a', 'x=1']);
    shell.recorded.length = 0;
    page.tabs.switchTab('b');
    await flushAsync();
    expect(box().value).toBe('');
    // The shown tab's own query; the first tab's went with its Enter.
    expect(sent()).toEqual([['b', '']]);
  });

  it('asks the back end once per Enter, in the task of the key, and for nothing else', async () => {
    vi.useFakeTimers();
    try {
      render(QueryBar, { page });
      const el = box();
      // The back end answers a query only when the test says so.
      let answer: (() => void) | null = null;
      shell.answer('set_tab_query', () => new Promise<null>((resolve) => (answer = () => resolve(null))));
      await fireEvent.input(el, { target: { value: 'response >= 500' } });
      await vi.advanceTimersByTimeAsync(300);
      shell.recorded.length = 0;
      el.dispatchEvent(new KeyboardEvent('keydown', { key: 'Enter', bubbles: true, cancelable: true }));
      // Sent before any timer or later task runs.
      expect(sent()).toEqual([['a', 'response >= 500']]);
      // Enter again while that answer is on its way: the same query, not asked again.
      el.dispatchEvent(new KeyboardEvent('keydown', { key: 'Enter', bubbles: true, cancelable: true }));
      await vi.advanceTimersByTimeAsync(300);
      expect(sent()).toEqual([['a', 'response >= 500']]);
      answer!();
      await vi.advanceTimersByTimeAsync(2000);
      expect(sent()).toEqual([['a', 'response >= 500']]);
      // The page asks the back end nothing else for it: the count and the
      // rows come with the window the back end pushes.
      const asks = new Set(['set_tab_query', 'check_query', 'query_logs_window', 'resend_tab_window', 'set_tab_window_range', 'aggregate_fields', 'query_tab_entries']);
      expect(shell.recorded.map((c) => c.command).filter((c) => asks.has(c))).toEqual(['set_tab_query', 'check_query']);
      // Another text: asked once more, at once.
      shell.answer('set_tab_query', null);
      await fireEvent.input(el, { target: { value: 'response = 5*' } });
      shell.recorded.length = 0;
      el.dispatchEvent(new KeyboardEvent('keydown', { key: 'Enter', bubbles: true, cancelable: true }));
      expect(sent()).toEqual([['a', 'response = 5*']]);
      await vi.advanceTimersByTimeAsync(2000);
      expect(sent()).toEqual([['a', 'response = 5*']]);
    } finally {
      vi.useRealTimers();
    }
  });

  it("shows the back end's text when a send fails and clears it after one succeeds", async () => {
    render(QueryBar, { page });
    shell.answer('set_tab_query', () => {
      throw 'Tab a not found';
    });
    await fireEvent.input(box(), { target: { value: 'bad' } });
    await fireEvent.keyDown(box(), { key: 'Enter' });
    const alert = await screen.findByRole('alert', {}, { timeout: 2000 });
    expect(alert.textContent).toBe('Tab a not found');
    expect(box().getAttribute('aria-invalid')).toBe('true');
    shell.answer('set_tab_query', null);
    await fireEvent.input(box(), { target: { value: 'good' } });
    await fireEvent.keyDown(box(), { key: 'Enter' });
    await vi.waitFor(() => expect(screen.queryByRole('alert')).toBeNull(), { timeout: 2000 });
    // A text the query language does not accept: the parser's error.
    shell.answer('check_query', (args: Record<string, unknown>) => (args.query === '(a' ? 'Parse error: line 1, column 3: expected term' : null));
    await fireEvent.input(box(), { target: { value: '(a' } });
    await fireEvent.keyDown(box(), { key: 'Enter' });
    expect((await screen.findByRole('alert', {}, { timeout: 2000 })).textContent).toBe('Parse error: line 1, column 3: expected term');
    // Checked against the tab: a regular expression that stopped at the
    // engine's limit on some of its values is said the same way.
    const warning = "The regular expression reached the engine's limit on 2 values, which count as not matching: some matches may be missing";
    shell.answer('check_query', (args: Record<string, unknown>) => (args.tabId === 'a' && args.query === 'v =~ ~"(a+)+$"' ? warning : null));
    await fireEvent.input(box(), { target: { value: 'v =~ ~"(a+)+$"' } });
    await fireEvent.keyDown(box(), { key: 'Enter' });
    await vi.waitFor(() => expect(screen.getByRole('alert').textContent).toBe(warning), { timeout: 2000 });
  });

  it('offers completions from the aggregation and Enter takes one and submits', async () => {
    page.manager.getState('a')!.fieldAggregation = new Map([['level', new Map([['error', 3], ['info', 9]])]]);
    render(QueryBar, { page });
    const el = box();
    el.focus();
    el.value = 'level=';
    el.setSelectionRange(6, 6);
    await fireEvent.input(el);
    const options = await screen.findAllByRole('option', {}, { timeout: 2000 });
    expect(options.map((o) => o.textContent)).toEqual([expect.stringContaining('info'), expect.stringContaining('error')]);
    await fireEvent.keyDown(el, { key: 'ArrowDown' });
    expect(options[1].getAttribute('aria-selected')).toBe('true');
    shell.recorded.length = 0;
    await fireEvent.keyDown(el, { key: 'Enter' });
    await vi.waitFor(() => expect(sent()).toEqual([['a', 'level="error"']]), { timeout: 2000 });
    expect(screen.queryByRole('listbox')).toBeNull();
  });

  describe('with a list made for an older text', () => {
    // Typing into the box the way keys arrive: the text changes, then the
    // input event; Enter comes before the pause that remakes the list.
    const typeInto = async (el: HTMLTextAreaElement, text: string) => {
      el.value = text;
      el.setSelectionRange(text.length, text.length);
      await fireEvent.input(el);
    };

    beforeEach(() => {
      page.manager.getState('a')!.fieldAggregation = new Map([
        ['response', new Map([['500', 9], ['200', 30], ['503', 2]])],
        ['verb', new Map([['GET', 5]])]
      ]);
      vi.useFakeTimers();
    });
    afterEach(() => vi.useRealTimers());

    it.each([
      ['response = 5', 'response = 5*'],
      ['response = 5', 'response = 50'],
      ['response = ', 'response = 5'],
      ['verb = G', 'response = 5']
    ])('after %j, Enter on %j submits the text as typed and closes the list', async (shown, typed) => {
      render(QueryBar, { page });
      const el = box();
      el.focus();
      await typeInto(el, shown);
      await vi.advanceTimersByTimeAsync(150);
      expect(screen.getAllByRole('option').length).toBeGreaterThan(0);
      shell.recorded.length = 0;
      await typeInto(el, typed);
      await vi.advanceTimersByTimeAsync(20);
      await fireEvent.keyDown(el, { key: 'Enter' });
      expect(el.value).toBe(typed);
      expect(screen.queryByRole('listbox')).toBeNull();
      await vi.advanceTimersByTimeAsync(500);
      expect(sent()).toEqual([['a', typed]]);
      expect(el.value).toBe(typed);
      expect(screen.queryByRole('listbox')).toBeNull();
    });

    it('Enter on a list made for the text as it stands takes the suggestion, and the list stays closed', async () => {
      render(QueryBar, { page });
      const el = box();
      el.focus();
      await typeInto(el, 'response = 5');
      await vi.advanceTimersByTimeAsync(150);
      shell.recorded.length = 0;
      await fireEvent.keyDown(el, { key: 'Enter' });
      expect(el.value).toBe('response = "500"');
      await vi.advanceTimersByTimeAsync(500);
      expect(sent()).toEqual([['a', 'response = "500"']]);
      expect(screen.queryByRole('listbox')).toBeNull();
      // A field taken with Enter: its operators are not offered on their own.
      await typeInto(el, 'ver');
      await vi.advanceTimersByTimeAsync(150);
      expect(screen.getAllByRole('option').map((o) => o.textContent)).toEqual([expect.stringContaining('verb')]);
      await fireEvent.keyDown(el, { key: 'Enter' });
      expect(el.value).toBe('verb');
      await vi.advanceTimersByTimeAsync(500);
      expect(screen.queryByRole('listbox')).toBeNull();
    });

    it.each(['response >= 500', '10.0.50.188'])('typing %j key by key and Enter at once: the query runs and no list opens after it', async (query) => {
      render(QueryBar, { page });
      const el = box();
      el.focus();
      shell.recorded.length = 0;
      for (let k = 1; k <= query.length; k++) {
        await typeInto(el, query.slice(0, k));
        await vi.advanceTimersByTimeAsync(30);
      }
      await fireEvent.keyDown(el, { key: 'Enter' });
      await vi.advanceTimersByTimeAsync(1000);
      expect(sent()).toEqual([['a', query]]);
      expect(screen.queryByRole('listbox')).toBeNull();
      expect(el.hasAttribute('data-autocomplete-open')).toBe(false);
      // The next key typed asks again.
      await typeInto(el, `${query} `);
      await vi.advanceTimersByTimeAsync(150);
      expect(screen.getAllByRole('option').length).toBeGreaterThan(0);
    });

    it('Tab on a list made for an older text asks again and inserts nothing', async () => {
      render(QueryBar, { page });
      const el = box();
      el.focus();
      await typeInto(el, 'response = ');
      await vi.advanceTimersByTimeAsync(150);
      await typeInto(el, 'response = 20');
      const tab = new KeyboardEvent('keydown', { key: 'Tab', bubbles: true, cancelable: true });
      el.dispatchEvent(tab);
      expect(tab.defaultPrevented).toBe(true);
      expect(el.value).toBe('response = 20');
      await vi.advanceTimersByTimeAsync(0);
      expect(screen.getAllByRole('option').map((o) => o.textContent)).toEqual([expect.stringContaining('200')]);
    });
  });

  it('saves under an existing name in place and refuses a blank query', async () => {
    render(QueryBar, { page });
    await fireEvent.input(box(), { target: { value: 'level="fatal"' } });
    await fireEvent.click(screen.getByRole('button', { name: 'Save current query' }));
    const name = screen.getByPlaceholderText('Enter a name for this query') as HTMLInputElement;
    expect(name.value).toBe('level="fatal"');
    await fireEvent.input(name, { target: { value: '  errors ' } });
    await fireEvent.click(screen.getByRole('button', { name: 'Save' }));
    await vi.waitFor(() => expect(screen.queryByPlaceholderText('Enter a name for this query')).toBeNull());
    await flushAsync();
    const { storeService } = await import('$lib/store');
    const settings = (await storeService().get<{ savedQueries: unknown }>(STORE_KEYS.settings))!;
    expect(settings.savedQueries).toEqual([{ name: 'errors', query: 'level="fatal"' }]);

    await fireEvent.input(box(), { target: { value: '   ' } });
    expect((screen.getByRole('button', { name: 'Save current query' }) as HTMLButtonElement).disabled).toBe(true);
  });
});
