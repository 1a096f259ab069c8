// Where the user reads stays put: a view scrolled up keeps its rows while
// more than the tab's limit arrives (until the tab took in far too much),
// the keyboard and the scroll bar leave the tail as a wheel does, a page
// (re)loaded into a running program shows the whole window and the back
// end's counts at once, and a window whose entries come back as new
// objects keeps the rows being read.
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import type { Page } from 'playwright-core';
import { longTasksOver, openMainWindow, waitUntil, watchLongTasks, type MainWindow, type RunningApp } from './harness';

interface ProbeState {
  logs: { id?: string }[];
  autoScroll: boolean;
  isPaused: boolean;
}
interface Probe {
  tabs: { switchTab(id: string): void; activeTabId: string | null };
  manager: {
    getState(id: string): ProbeState | null;
    applyWindowSnapshot(u: unknown): void;
  };
}

const probe = (page: Page) => page.evaluate.bind(page);

describe('the reading position', () => {
  let main: MainWindow;
  let app: RunningApp;
  let page: Page;
  let lineNo = 0;

  async function importLines(tabId: string, count: number): Promise<void> {
    const lines = Array.from({ length: count }, () => {
      const n = lineNo++;
      return JSON.stringify({ level: 'info', msg: `reading line ${n}`, n });
    });
    await main.importLines(tabId, lines);
  }

  const state = (tabId: string) =>
    probe(page)((id) => {
      const s = (window as unknown as { __brindlexPage: Probe }).__brindlexPage.manager.getState(id);
      return s ? { length: s.logs.length, autoScroll: s.autoScroll, isPaused: s.isPaused } : null;
    }, tabId);

  const stored = async (tabId: string) => (await app.ipc<{ log_count: number }>('get_tab_stats', { tabId })).log_count;
  const countsShown = () => page.getByText(/^Logs: /).textContent();

  // The rows inside the list: ids and tops relative to it.
  const onScreen = () =>
    page.getByTestId('log-viewer').evaluate((el) => {
      const box = el.getBoundingClientRect();
      return [...el.querySelectorAll<HTMLElement>('[data-testid="log-row"]')]
        .filter((r) => {
          const b = r.getBoundingClientRect();
          return b.bottom > box.top + 1 && b.top < box.bottom - 1;
        })
        .map((r) => ({ id: r.dataset.id, top: Math.round(r.getBoundingClientRect().top - box.top) }))
        .sort((a, b) => a.top - b.top);
    });

  // The rows once the list has stopped moving: the same rows twice, and no
  // scroll of the list for half a second (a smooth scroll of a key press
  // can stall between frames on a loaded machine).
  async function settled(): Promise<{ id?: string; top: number }[]> {
    await page.getByTestId('log-viewer').evaluate((el) => {
      const w = window as unknown as { __lastListScroll?: number };
      w.__lastListScroll = performance.now();
      el.addEventListener('scroll', () => (w.__lastListScroll = performance.now()), { passive: true });
    });
    const quietFor = () => page.evaluate(() => performance.now() - ((window as unknown as { __lastListScroll?: number }).__lastListScroll ?? 0));
    let last = '';
    await waitUntil('the view settled', async () => {
      const now = JSON.stringify(await onScreen());
      const same = now === last;
      last = now;
      await new Promise((r) => setTimeout(r, 150));
      return same && (await quietFor()) > 500;
    });
    return JSON.parse(last);
  }

  async function showsTail(): Promise<boolean> {
    return page.getByTestId('log-viewer').evaluate((el) => el.scrollHeight - el.scrollTop - el.clientHeight <= 1);
  }

  async function wheelUp(turns: number): Promise<void> {
    const box = (await page.getByTestId('log-viewer').boundingBox())!;
    await page.mouse.move(box.x + box.width / 2, box.y + box.height / 2);
    for (let k = 0; k < turns; k++) await page.mouse.wheel(0, -400);
  }

  beforeAll(async () => {
    main = await openMainWindow({ scrollBars: true });
    ({ app, page } = main);
  });
  afterAll(() => main?.close());

  it('rows being read stay while more than the limit arrives, and the counts say what is held', async () => {
    const tabId = await main.newTab('Reading', 1000);
    await importLines(tabId, 1000);
    await waitUntil('the full tab shown', async () => (await state(tabId))?.length === 1000 && (await showsTail()));
    await wheelUp(6);
    await waitUntil('following off', async () => (await state(tabId))?.autoScroll === false);
    const before = await settled();
    expect(before.length).toBeGreaterThan(5);

    // Two and a half times the limit arrives; the rows under the pointer
    // neither move nor change, and the window holds everything stored.
    for (let round = 0; round < 6; round++) {
      await importLines(tabId, 250);
      await new Promise((r) => setTimeout(r, 80));
      expect(await onScreen()).toEqual(before);
    }
    await waitUntil('the window holding all', async () => (await state(tabId))?.length === 2500);
    expect(await stored(tabId)).toBe(2500);
    expect(await onScreen()).toEqual(before);
    await waitUntil('the counts', async () => (await countsShown()) === 'Logs: 2,500 / 2,500');

    // Back to the bottom by keyboard: following again, the store evicts to
    // its limit and the counts say so without a new line arriving.
    await page.getByTestId('log-viewer').focus();
    await page.keyboard.press('End');
    await waitUntil('following again', async () => (await state(tabId))?.autoScroll === true);
    await waitUntil('the window cut to the limit', async () => (await state(tabId))?.length === 1000);
    expect(await stored(tabId)).toBe(1000);
    await waitUntil('the counts after', async () => (await countsShown()) === 'Logs: 1,000 / 1,000');
  });

  it('a tab that takes in ten times its limit while scrolled up follows the newest again and says so', async () => {
    const tabId = await main.newTab('Flood', 1000);
    await importLines(tabId, 1000);
    await waitUntil('the full tab shown', async () => (await state(tabId))?.length === 1000 && (await showsTail()));
    await wheelUp(4);
    await waitUntil('paused', async () => (await state(tabId))?.isPaused === true);
    await settled();
    // Ten times the limit is still held for the user.
    await importLines(tabId, 9000);
    await waitUntil('all held', async () => (await state(tabId))?.length === 10_000);
    expect((await state(tabId))?.autoScroll).toBe(false);
    await importLines(tabId, 1000);
    await page.getByText('Too many new lines while scrolled up: following the newest again').waitFor({ timeout: 10_000 });
    await waitUntil('following the newest', async () => {
      const s = await state(tabId);
      return !!s && s.autoScroll && !s.isPaused && s.length === 1000;
    });
    await waitUntil('the tail shown', showsTail);
    expect(await stored(tabId)).toBe(1000);
  });

  // Leaving the tail without a wheel: a key, or the scroll bar.
  it.each([
    ['PageUp', 'key'],
    ['Home', 'key'],
    ['the scroll bar', 'bar']
  ])('%s leaves the tail, and new lines then leave the view alone', async (what, kind) => {
    const tabId = await main.newTab(`Leave ${what}`, 2000);
    await importLines(tabId, 1500);
    await waitUntil('the tail shown', async () => (await state(tabId))?.length === 1500 && (await showsTail()));
    const list = page.getByTestId('log-viewer');
    if (kind === 'key') {
      await list.focus();
      await page.keyboard.press(what);
    } else {
      const box = (await list.boundingBox())!;
      const bar = await list.evaluate((el: HTMLElement) => el.offsetWidth - el.clientWidth);
      expect(bar).toBeGreaterThan(0);
      // A press on the bar's track, above its thumb (which sits at the
      // bottom), held a moment: the list pages up towards the pointer.
      const x = box.x + box.width - bar / 2;
      await page.mouse.move(x, box.y + box.height / 2);
      await page.mouse.down();
      await page.waitForTimeout(300);
      await page.mouse.up();
    }
    await waitUntil('following off', async () => (await state(tabId))?.autoScroll === false);
    const before = await settled();
    await importLines(tabId, 100);
    await waitUntil('the new lines in the window', async () => (await state(tabId))?.length === 1600);
    await new Promise((r) => setTimeout(r, 200));
    expect(await onScreen()).toEqual(before);
    expect(await showsTail()).toBe(false);
  });

  it('a reloaded page shows the whole window and the back end counts without waiting for a line', async () => {
    const tabId = await main.newTab('Reloaded', 5000);
    await importLines(tabId, 3000);
    await waitUntil('3,000 shown', async () => (await state(tabId))?.length === 3000);
    await page.reload();
    await page.waitForSelector('html[data-ready]');
    await page.evaluate((id) => (window as unknown as { __brindlexPage: Probe }).__brindlexPage.tabs.switchTab(id), tabId);
    await waitUntil('the whole window after the reload', async () => (await state(tabId))?.length === 3000);
    await waitUntil('the counts after the reload', async () => (await countsShown()) === 'Logs: 3,000 / 3,000');
    // Lines cleared behind the page's back are counted by the next push.
    await app.ipc('clear_tab_logs', { tabId, keepPinned: false });
    await importLines(tabId, 1200);
    await waitUntil('the new counts', async () => (await countsShown()) === 'Logs: 1,200 / 1,200');
  });

  it('a window whose entries come back as other objects keeps the rows being read', async () => {
    const tabId = await main.newTab('Same entries', 3000);
    await importLines(tabId, 2000);
    await waitUntil('the tail shown', async () => (await state(tabId))?.length === 2000 && (await showsTail()));
    await wheelUp(8);
    await waitUntil('following off', async () => (await state(tabId))?.autoScroll === false);
    const before = await settled();
    // The same entries, copied, behind ten older ones the page had not seen
    // (as the first whole window after a page load brings them).
    await page.evaluate((id) => {
      const p = (window as unknown as { __brindlexPage: Probe }).__brindlexPage;
      const logs = p.manager.getState(id)!.logs;
      const older = Array.from({ length: 10 }, (_, k) => ({ id: `log-1-${k}`, Plain: `older ${k}` }));
      const copies = [...older, ...JSON.parse(JSON.stringify(logs))];
      p.manager.applyWindowSnapshot({
        tabId: id,
        window: { logs: copies, has_more_before: false, has_more_after: false, total: copies.length },
        pinnedIds: [],
        markers: [],
        unfilteredTotal: copies.length
      });
    }, tabId);
    const after = await settled();
    expect(after.map((r) => r.id)).toEqual(before.map((r) => r.id));
    expect(after.map((r) => r.top)).toEqual(before.map((r) => r.top));
  });

  it('the table opens at the entry the list showed, an entry expanded near the tail of 100,000, in no long task', async () => {
    const tabId = await main.newTab('Switched', 100_000);
    await importLines(tabId, 100_000);
    await waitUntil('100,000 shown', async () => (await state(tabId))?.length === 100_000 && (await showsTail()), 60_000);
    await wheelUp(10);
    await waitUntil('following off', async () => (await state(tabId))?.autoScroll === false);
    await settled();
    // An entry in the middle of the view, expanded.
    const middle = await page.getByTestId('log-viewer').evaluate((el) => {
      const box = el.getBoundingClientRect();
      const rows = [...el.querySelectorAll<HTMLElement>('[data-testid="log-row"]')];
      const mid = box.top + box.height / 2;
      return rows.find((r) => {
        const b = r.getBoundingClientRect();
        return b.top <= mid && b.bottom > mid;
      })!.dataset.id!;
    });
    await page.locator(`[data-testid="log-row"][data-id="${middle}"] .log-row-header`).click();
    await page.locator(`[data-testid="log-row"][data-id="${middle}"] .log-row-body`).waitFor();
    const before = await settled();
    expect(before.length).toBeGreaterThan(3);

    // The page's own tasks from the key press on.
    await watchLongTasks(page);
    await page.keyboard.press('Control+Shift+L');
    const body = page.getByTestId('log-table-body');
    await body.waitFor();
    // The rows in the table's view, under its header, from the top.
    const tableRows = () =>
      body.evaluate((el) => {
        const header = el.querySelector('[data-testid="log-table-header"]');
        const top = header ? header.getBoundingClientRect().bottom : el.getBoundingClientRect().top;
        const bottom = el.getBoundingClientRect().bottom;
        return [...el.querySelectorAll<HTMLElement>('[data-testid="log-row"]')]
          .filter((r) => {
            const b = r.getBoundingClientRect();
            return b.bottom > top + 1 && b.top < bottom - 1;
          })
          .sort((a, b) => a.getBoundingClientRect().top - b.getBoundingClientRect().top)
          .map((r) => r.dataset.id);
      });
    await waitUntil('the table rows', async () => (await tableRows()).length > 3);
    // Settled: the same rows twice, a few frames apart.
    let last = '';
    await waitUntil('the table settled', async () => {
      const now = JSON.stringify(await tableRows());
      const same = now === last;
      last = now;
      await new Promise((r) => setTimeout(r, 300));
      return same;
    });
    const shown = JSON.parse(last) as string[];
    expect(shown[0]).toBe(before[0].id);
    expect(shown).toContain(middle);
    expect(await longTasksOver(page, 100)).toEqual([]);
    await page.keyboard.press('Control+Shift+L');
    await page.getByTestId('log-viewer').waitFor();
  });
});
