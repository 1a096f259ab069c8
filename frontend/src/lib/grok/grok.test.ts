import '$lib/testing/domPolyfills';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { flushSync } from 'svelte';
import { cleanup, render } from '@testing-library/svelte';
import CompletionPopup from '$lib/components/CompletionPopup.svelte';
import { CaretMirror, contextOf, popupPlacement } from '$lib/components/completion';
import { categoryRank, GROK_REFERENCE } from './reference';
import { allSuggestions, GrokSuggestionSource, rankSuggestions } from './suggestions';
import { browserCategories, browserEntries, filterEntries, groupEntries } from './browser';
import type { GrokPatternPack } from '$lib/library/packs/packs';

const ctx = (text: string, caret = text.length) => contextOf({ value: text, selectionStart: caret });
const names = (items: { value: string }[]) => items.map((i) => i.value);

describe('grok reference table', () => {
  it('holds 70 distinct names in the nine categories, URIQUERY marked as not in the default set', () => {
    expect(GROK_REFERENCE).toHaveLength(70);
    expect(new Set(GROK_REFERENCE.map((r) => r.name)).size).toBe(70);
    const counts: Record<string, number> = {};
    for (const r of GROK_REFERENCE) counts[r.category] = (counts[r.category] ?? 0) + 1;
    expect(counts).toEqual({ General: 7, 'Log Levels': 1, Timestamps: 12, 'Date Components': 11, Numbers: 7, Networking: 10, 'URIs & Paths': 11, Identifiers: 6, Syslog: 5 });
    for (const r of GROK_REFERENCE) {
      expect(r.description, r.name).not.toBe('');
      expect(r.example, r.name).not.toBe('');
      expect(r.pattern, r.name).not.toBe('');
    }
    expect(GROK_REFERENCE.find((r) => r.name === 'URIQUERY')!.description).toMatch(/not in the default set/i);
    expect(GROK_REFERENCE.find((r) => r.name === 'IPV6')!.pattern.endsWith('...)')).toBe(true);
  });

  it.each([
    ['Log Levels', 1],
    ['Timestamps', 2],
    ['Custom', 13],
    ['Library', 99],
    ['AWS', 99]
  ])('ranks %s as %i', (c, rank) => expect(categoryRank(c)).toBe(rank));
});

describe('grok suggestions', () => {
  const library = [
    { name: 'TIME', pattern: 'x' },
    { name: 'MYIPV', pattern: 'y' },
    { name: 'ZIPCODE', pattern: 'z' }
  ];
  const all = allSuggestions(library);

  it('offers every name for "%" alone: LOGLEVEL first, then the timestamps', () => {
    const got = names(rankSuggestions(all, ''));
    expect(got[0]).toBe('LOGLEVEL');
    const stamps = GROK_REFERENCE.filter((r) => r.category === 'Timestamps').map((r) => r.name);
    expect(got.slice(1, 1 + stamps.length)).toEqual([...stamps].sort((a, b) => a.localeCompare(b)));
    expect(got).toHaveLength(72);
  });

  it('puts names starting with the prefix first, then those containing it, library names last', () => {
    expect(names(rankSuggestions(all, 'IP'))).toEqual(['IP', 'IPORHOST', 'IPV4', 'IPV6', 'URIPARAM', 'URIPATH', 'URIPATHPARAM', 'URIPROTO', 'MYIPV', 'ZIPCODE']);
  });

  it('lists a library name that is a reference name once, as the reference row', () => {
    const time = all.filter((s) => s.value === 'TIME');
    expect(time).toHaveLength(1);
    expect(time[0].category).toBe('Timestamps');
    expect(all.find((s) => s.value === 'MYIPV')).toMatchObject({ category: 'Library', description: undefined });
  });

  it.each([
    ['%', true],
    ['%{', true],
    ['%{ip', true],
    ['x %{TIMESTAMP_ISO', true],
    ['%{IP:client}', false],
    ['100% done', false],
    ['%{IP} ', false],
    ['', false]
  ])('triggers for %j: %s', (before, expected) => {
    expect(new GrokSuggestionSource(async () => []).triggers(ctx(before))).toBe(expected);
  });

  it('replaces from the "%" to the caret with "%{NAME:"', async () => {
    const source = new GrokSuggestionSource(async () => []);
    const c = ctx('%{IPORHOST:host} %{ip rest', '%{IPORHOST:host} %{ip'.length);
    const [first] = await source.suggestions(c);
    expect(first.value).toBe('IP');
    expect(source.insertion(first)).toBe('%{IP:');
    expect(source.replacementStart(c)).toBe('%{IPORHOST:host} '.length);
  });

  it('asks the library once per source, and takes a failure as an empty library', async () => {
    const fetch = vi.fn(async () => library);
    const source = new GrokSuggestionSource(fetch);
    await source.suggestions(ctx('%'));
    await source.suggestions(ctx('%{Z'));
    expect(fetch).toHaveBeenCalledTimes(1);
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => {});
    const failing = vi.fn(async () => {
      throw new Error('nope');
    });
    const broken = new GrokSuggestionSource(failing);
    expect(await broken.suggestions(ctx('%'))).toHaveLength(70);
    await broken.suggestions(ctx('%{I'));
    expect(failing).toHaveBeenCalledTimes(1);
    expect(warn).toHaveBeenCalledWith('Failed to fetch library patterns:', expect.any(Error));
  });
});

describe('completion pop-up placement', () => {
  const win = { width: 1000, height: 800 };
  it.each([
    ['below the caret line', { x: 100, y: 100, lineHeight: 20 }, { left: 100, top: 124, above: false, maxHeight: 360 }],
    ['above when under 150 px remain below', { x: 100, y: 700, lineHeight: 20 }, { left: 100, top: 336, above: true, maxHeight: 360 }],
    ['kept 10 px from the right edge', { x: 900, y: 100, lineHeight: 20 }, { left: 670, above: false }],
    ['kept 10 px from the left edge', { x: -50, y: 100, lineHeight: 20 }, { left: 10 }]
  ])('%s', (_, caret, expected) => {
    expect(popupPlacement(caret, win)).toMatchObject(expected);
  });
  it('opens above with the height of the room above', () => {
    expect(popupPlacement({ x: 0, y: 250, lineHeight: 20 }, { width: 1000, height: 380 })).toEqual({ left: 10, top: 10, maxHeight: 236, above: true });
  });
});

describe('completion pop-up with the grok source', () => {
  let area: HTMLTextAreaElement;
  beforeEach(() => {
    vi.useFakeTimers();
    area = document.createElement('textarea');
    document.body.appendChild(area);
    area.focus();
  });
  afterEach(() => {
    cleanup();
    area.remove();
    vi.unstubAllGlobals();
    vi.useRealTimers();
  });

  // Animation frames held until `run` is called.
  function holdFrames() {
    const waiting = new Map<number, FrameRequestCallback>();
    let next = 0;
    vi.stubGlobal('requestAnimationFrame', (cb: FrameRequestCallback) => (waiting.set(++next, cb), next));
    vi.stubGlobal('cancelAnimationFrame', (id: number) => waiting.delete(id));
    return {
      async run() {
        const now = [...waiting.values()];
        waiting.clear();
        for (const cb of now) cb(performance.now());
        await vi.advanceTimersByTimeAsync(0);
        flushSync();
      }
    };
  }

  async function type(text: string) {
    area.value = text;
    area.setSelectionRange(text.length, text.length);
    area.dispatchEvent(new Event('input', { bubbles: true }));
    await vi.advanceTimersByTimeAsync(150);
  }
  const key = (k: string) => {
    const e = new KeyboardEvent('keydown', { key: k, bubbles: true, cancelable: true });
    area.dispatchEvent(e);
    flushSync();
    return e;
  };
  const options = () => [...document.querySelectorAll('[role="option"]')];
  const selected = () => document.querySelector('[role="option"][aria-selected="true"]')?.textContent?.trim().split(/\s/)[0];

  it('opens as a listbox the field owns, moves with the arrows, inserts with Enter', async () => {
    render(CompletionPopup, { element: area, source: new GrokSuggestionSource(async () => []), label: 'Grok patterns' });
    await type('x %{ip');
    expect(area.getAttribute('data-autocomplete-open')).toBe('true');
    expect(area.getAttribute('role')).toBe('combobox');
    const first = area.getAttribute('aria-activedescendant')!;
    expect(document.getElementById(first)?.getAttribute('role')).toBe('option');
    expect(options().length).toBe(8);
    expect(selected()).toBe('IP');
    key('ArrowUp');
    expect(selected()).toBe('URIPROTO');
    key('ArrowDown');
    key('ArrowDown');
    expect(selected()).toBe('IPORHOST');
    const inputs = vi.fn();
    area.addEventListener('input', inputs);
    key('Enter');
    expect(area.value).toBe('x %{IPORHOST:');
    expect(area.selectionStart).toBe(area.value.length);
    expect(inputs).toHaveBeenCalled();
    expect(area.hasAttribute('data-autocomplete-open')).toBe(false);
    expect(options()).toHaveLength(0);
  });

  it('shows at most 20, grouped under their categories, and Escape closes it without reaching other handlers', async () => {
    render(CompletionPopup, { element: area, source: new GrokSuggestionSource(async () => []) });
    const outer = vi.fn();
    document.body.addEventListener('keydown', outer);
    await type('%');
    expect(options()).toHaveLength(20);
    const headings = [...document.querySelectorAll('[role="listbox"] [role="presentation"]')].map((h) => h.textContent?.trim());
    expect(headings.slice(0, 3)).toEqual(['Log Levels', 'Timestamps', 'General']);
    const e = key('Escape');
    expect(e.defaultPrevented).toBe(true);
    expect(outer).not.toHaveBeenCalled();
    expect(options()).toHaveLength(0);
    document.body.removeEventListener('keydown', outer);
  });

  it('draws the rows in view first and the others, in order under their headings, once that frame is drawn', async () => {
    const frames = holdFrames();
    render(CompletionPopup, { element: area, source: new GrokSuggestionSource(async () => []) });
    await type('%');
    const first = options().length;
    expect(first).toBeGreaterThan(0);
    expect(first).toBeLessThan(20);
    await frames.run();
    const all = rankSuggestions(allSuggestions([]), '').slice(0, 20);
    expect(options().map((o) => o.id)).toEqual(all.map((_, i) => `${area.getAttribute('aria-controls')}-${i}`));
    expect(options().map((o) => o.querySelector('.font-mono')?.textContent)).toEqual(names(all));
    const headings = [...document.querySelectorAll('[role="listbox"] [role="presentation"]')].map((h) => h.textContent?.trim());
    expect(headings).toEqual([...new Set(all.map((s) => s.category))]);
  });

  it.each([
    ['ArrowUp to the last', ['ArrowUp'], 19],
    ['ArrowDown past the rows in view', Array<string>(15).fill('ArrowDown'), 15]
  ])('a key to a row not yet drawn (%s) draws it, chooses it and Enter inserts it', async (_, keys, index) => {
    holdFrames();
    render(CompletionPopup, { element: area, source: new GrokSuggestionSource(async () => []) });
    await type('x %{');
    const want = rankSuggestions(allSuggestions([]), '')[index].value;
    expect(options().length).toBeLessThanOrEqual(index);
    for (const k of keys) key(k);
    await vi.advanceTimersByTimeAsync(0);
    const active = document.getElementById(area.getAttribute('aria-activedescendant')!);
    expect(active?.getAttribute('aria-selected')).toBe('true');
    expect(active?.querySelector('.font-mono')?.textContent).toBe(want);
    key('Enter');
    expect(area.value).toBe(`x %{${want}:`);
  });

  it.each([
    ['in the page', false],
    ['in a modal dialog', true]
  ])('draws the list at the end of the body or of the field\'s dialog (field %s)', async (_, inDialog) => {
    const dialog = document.createElement('dialog');
    const box = document.createElement('div');
    if (inDialog) {
      dialog.setAttribute('open', '');
      document.body.appendChild(dialog);
      dialog.appendChild(box);
    } else document.body.appendChild(box);
    box.appendChild(area);
    area.focus();
    try {
      render(CompletionPopup, { element: area, source: new GrokSuggestionSource(async () => []) });
      await type('%{IP');
      const list = document.querySelector('[role="listbox"]')!;
      expect(list.parentElement).toBe(inDialog ? dialog : document.body);
      key('Escape');
      expect(document.querySelector('[role="listbox"]')).toBeNull();
    } finally {
      dialog.remove();
      box.remove();
    }
  });

  it('inserts an item pressed with the mouse, the focus staying in the field', async () => {
    render(CompletionPopup, { element: area, source: new GrokSuggestionSource(async () => []) });
    await type('%{WOR');
    const item = options().find((o) => o.textContent?.includes('WORD'))!;
    const down = new MouseEvent('mousedown', { bubbles: true, cancelable: true });
    item.dispatchEvent(down);
    expect(down.defaultPrevented).toBe(true);
    expect(area.value).toBe('%{WORD:');
    expect(document.activeElement).toBe(area);
  });

  it('closes when the text before the caret no longer triggers', async () => {
    render(CompletionPopup, { element: area, source: new GrokSuggestionSource(async () => []) });
    await type('%{IP');
    expect(options().length).toBeGreaterThan(0);
    await type('%{IP:client} ');
    expect(options()).toHaveLength(0);
  });
});

describe('caret mirror', () => {
  it('follows a change of the field\'s style between readings', () => {
    const field = document.createElement('textarea');
    document.body.appendChild(field);
    const mirror = new CaretMirror();
    try {
      const copy = () => document.querySelector<HTMLElement>('[aria-hidden="true"] > div')!;
      field.style.fontSize = '13px';
      mirror.point(field);
      expect(copy().style.fontSize).toBe('13px');
      expect(copy().style.whiteSpace).toBe('pre-wrap');
      field.style.fontSize = '17px';
      mirror.point(field);
      expect(copy().style.fontSize).toBe('17px');
    } finally {
      mirror.dispose();
      field.remove();
    }
  });
});

describe('grok pattern browser entries', () => {
  const pack = (name: string, category: string, patterns: [string, string][]): GrokPatternPack => ({
    id: name,
    name,
    category,
    isBuiltIn: false,
    patterns: patterns.map(([n, p]) => ({ name: n, pattern: p }))
  });
  const packs = [pack('Java Pack', 'Java', [['JAVACLASS', 'x'], ['WORD', 'dup']]), pack('Mine', 'Custom', [['JAVACLASS', 'other'], ['ORDERID', '\\d+']])];
  const entries = browserEntries(packs);

  it('lists the reference rows, then each new pack name once with its pack', () => {
    expect(entries).toHaveLength(72);
    expect(entries.slice(70)).toMatchObject([
      { name: 'JAVACLASS', category: 'Java', source: 'library', packName: 'Java Pack', pattern: 'x' },
      { name: 'ORDERID', category: 'Custom', source: 'library', packName: 'Mine' }
    ]);
    expect(entries.filter((e) => e.name === 'WORD')).toMatchObject([{ source: 'built-in' }]);
    expect(browserCategories(entries).slice(0, 3)).toEqual(['Log Levels', 'Timestamps', 'General']);
    expect(browserCategories(entries).slice(-3)).toEqual(['Syslog', 'Java', 'Custom']);
  });

  it('searches names, descriptions and pack names; names starting with the text first', () => {
    expect(filterEntries(entries, 'mine', '').map((e) => e.name)).toEqual(['ORDERID']);
    const word = filterEntries(entries, 'word', '').map((e) => e.name);
    expect(word[0]).toBe('WORD');
    expect(filterEntries(entries, '', 'Java').map((e) => e.name)).toEqual(['JAVACLASS']);
    expect(filterEntries(entries, 'nothing like this', '')).toEqual([]);
  });

  it('groups the unfiltered list by category in rank order', () => {
    const groups = groupEntries(filterEntries(entries, '', ''));
    expect(groups[0]).toMatchObject({ category: 'Log Levels', entries: [{ name: 'LOGLEVEL' }] });
    expect(groups.map((g) => g.category)).toEqual(browserCategories(entries));
  });
});
