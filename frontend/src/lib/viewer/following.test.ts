// A view that follows the tail moves to the bottom only when an entry
// arrives (the window's newest id changes): a view the program moved up
// while following stays where it is through range answers, also one that
// brings the newest entry's row back, and follows again with the next
// arrival or another query. In the list and in the table.
import '$lib/testing/domPolyfills';
import { flushSync, type Component } from 'svelte';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { mountRangedView } from '$lib/testing/rangedView';
import ListView from './ListView.svelte';
import TableView from './table/TableView.svelte';

describe('a following view of a ranged window', () => {
  let cleanup: (() => void) | null = null;
  afterEach(() => {
    cleanup?.();
    cleanup = null;
  });

  it.each([
    ['list', ListView as Component<never>, 'log-viewer'],
    ['table', TableView as Component<never>, 'log-table-body']
  ])('the %s moves to the bottom only when an entry arrives', (_name, view, testid) => {
    const { tab, range, list, cleanup: unmountView } = mountRangedView(view, testid, 30);
    cleanup = unmountView;
    const bottom = () => parseFloat(list().querySelector<HTMLElement>('.relative')!.style.height) - 400;

    range(1000, 941, 1000, 0);
    expect(list().scrollTop).toBe(bottom());
    expect(tab.autoScroll).toBe(true);

    // The program's own scroll to the top: following stays on, and the
    // answers of the ranges the view asks for leave it there, the last
    // row of the window first a placeholder, then held again.
    list().scrollTop = 0;
    list().dispatchEvent(new Event('scroll'));
    flushSync();
    range(1000, 1, 60, 1);
    expect(list().scrollTop).toBe(0);
    range(1000, 1, 1000, 2);
    expect(list().scrollTop).toBe(0);
    range(1000, 900, 1000, 3);
    expect(list().scrollTop).toBe(0);
    expect(tab.autoScroll).toBe(true);

    // An arrival: the view follows it.
    range(1001, 942, 1001, 3);
    expect(list().scrollTop).toBe(bottom());
    expect(bottom()).toBeGreaterThan(0);

    // Moved up again, then another query: its window is followed from its
    // newest entry, though that is the one the last window ended with.
    list().scrollTop = 0;
    list().dispatchEvent(new Event('scroll'));
    flushSync();
    tab.searchTerm = 'level:error';
    range(1001, 1, 60, 4);
    expect(list().scrollTop).toBe(bottom());
  });
});

describe('a view just mounted', () => {
  let cleanup: (() => void) | null = null;
  afterEach(() => {
    cleanup?.();
    cleanup = null;
    vi.restoreAllMocks();
    vi.unstubAllGlobals();
  });

  it.each([
    ['list', ListView as Component<never>, 'log-viewer'],
    ['table', TableView as Component<never>, 'log-table-body']
  ])('the %s reads no height while it mounts, takes it from the first size report and stays at the end', (_name, view, testid) => {
    // The page's size reports, sent when the test says so.
    const observers: { callback: ResizeObserverCallback; targets: Element[] }[] = [];
    vi.stubGlobal(
      'ResizeObserver',
      class {
        entry: { callback: ResizeObserverCallback; targets: Element[] };
        constructor(callback: ResizeObserverCallback) {
          this.entry = { callback, targets: [] };
          observers.push(this.entry);
        }
        observe(target: Element) {
          this.entry.targets.push(target);
        }
        unobserve() {}
        disconnect() {}
      }
    );
    // The list's height: read only from the reports; a read while the page
    // is not laid out would lay it out.
    let height = 0;
    let reads = 0;
    vi.spyOn(Element.prototype, 'clientHeight', 'get').mockImplementation(function (this: Element) {
      if (this.matches(`[data-testid="${testid}"]`)) reads++;
      return height;
    });
    const { range, list, cleanup: unmountView } = mountRangedView(view, testid, 30);
    cleanup = unmountView;
    flushSync();
    expect(reads).toBe(0);

    // A window before the first report: the end by the guessed height.
    range(1000, 941, 1000, 0);
    const total = () => parseFloat(list().querySelector<HTMLElement>('.relative')!.style.height);
    const guessedEnd = list().scrollTop;
    expect(guessedEnd).toBeGreaterThan(0);

    // The report: a view shorter than the guess goes to its own end.
    height = Math.round((total() - guessedEnd) / 2);
    const el = list();
    for (const o of observers.filter((o) => o.targets.includes(el)))
      o.callback([{ target: el, contentRect: new DOMRect(0, 0, 800, height) } as unknown as ResizeObserverEntry], o as never);
    flushSync();
    expect(list().scrollTop).toBe(total() - height);
  });
});
