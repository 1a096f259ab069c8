// A view the user scrolled up stays where it is while lines keep arriving,
// in the list and in the table: the entries on screen neither move nor
// change, and the rows in the page are the ones of the view's position.
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import type { Page } from 'playwright-core';
import { openMainWindow, screens, waitUntil, type MainWindow } from './harness';

interface Probe {
  manager: { getState(id: string): { logs: unknown[]; autoScroll: boolean; setViewMode(m: string): void } | null };
}

describe('a scrolled-up view under a live feed', () => {
  let main: MainWindow;
  let page: Page;

  const importLines = (tabId: string, from: number, count: number) =>
    main.importLines(
      tabId,
      Array.from({ length: count }, (_, i) => JSON.stringify({ level: 'info', msg: `live line ${from + i}`, n: from + i }))
    );

  // The rows inside the view: their ids, tops relative to the view, and
  // whether their text is their entry's.
  const onScreen = (testid: string) =>
    page.getByTestId(testid).evaluate((el) => {
      const box = el.getBoundingClientRect();
      return [...el.querySelectorAll<HTMLElement>('[data-testid="log-row"]')]
        .filter((r) => {
          const b = r.getBoundingClientRect();
          return b.bottom > box.top + 1 && b.top < box.bottom - 1;
        })
        .map((r) => ({ id: r.dataset.id, top: Math.round(r.getBoundingClientRect().top - box.top), text: r.textContent ?? '' }))
        .sort((a, b) => a.top - b.top);
    });

  beforeAll(async () => {
    main = await openMainWindow();
    page = main.page;
  });
  afterAll(() => main?.close());

  it.each([
    ['list', 'log-viewer'],
    ['table', 'log-table-body']
  ])('the %s view', async (mode, testid) => {
    const tabId = await main.newTab(`Live ${mode}`, 3000);
    if (mode === 'table')
      await page.evaluate((id) => (window as unknown as { __brindlexPage: Probe }).__brindlexPage.manager.getState(id)!.setViewMode('table'), tabId);
    await importLines(tabId, 0, 2000);
    await waitUntil('2,000 entries', async () => (await main.shownCount(tabId)) === 2000);
    const view = page.getByTestId(testid);
    await waitUntil('the tail shown', async () => (await onScreen(testid)).some((r) => r.text.includes('live line 1999')));

    const box = (await view.boundingBox())!;
    await page.mouse.move(box.x + box.width / 2, box.y + box.height / 2);
    await page.mouse.wheel(0, -20_000);
    await waitUntil('following off', async () =>
      page.evaluate((id) => !(window as unknown as { __brindlexPage: Probe }).__brindlexPage.manager.getState(id)!.autoScroll, tabId)
    );
    let last = '';
    await waitUntil('the view settled', async () => {
      const now = JSON.stringify(await onScreen(testid));
      const settled = now === last;
      last = now;
      await new Promise((r) => setTimeout(r, 150));
      return settled;
    });
    const before = await onScreen(testid);
    expect(before.length).toBeGreaterThan(5);
    // Every row shows its own entry.
    for (const r of before) expect(r.text).toMatch(/live line \d+/);

    // Lines arrive for a while; the view is looked at between pushes.
    let next = 2000;
    for (let round = 0; round < 20; round++) {
      await importLines(tabId, next, 50);
      next += 50;
      await new Promise((r) => setTimeout(r, 60));
      const now = await onScreen(testid);
      expect(now.map((r) => [r.id, r.top])).toEqual(before.map((r) => [r.id, r.top]));
      expect(now.map((r) => r.text)).toEqual(before.map((r) => r.text));
    }
    await waitUntil('the last lines in the window', async () =>
      page.evaluate(
        ([id, want]) => {
          const logs = (window as unknown as { __brindlexPage: Probe }).__brindlexPage.manager.getState(id as string)!.logs as {
            Json?: { value?: { msg?: string } };
            Structured?: { fields?: { msg?: string } };
          }[];
          // JSON, or structured once auto-detect gave the tab a pipeline.
          const last = logs.at(-1);
          return (last?.Json?.value?.msg ?? last?.Structured?.fields?.msg) === want;
        },
        [tabId, `live line ${next - 1}`] as const
      )
    );
    expect((await onScreen(testid)).map((r) => [r.id, r.top])).toEqual(before.map((r) => [r.id, r.top]));
  });

  // More lines than a paused store keeps (ten times its limit) while the
  // user reads older ones: eviction resumes and the view goes back to the
  // tail. What the view spared goes too: no evicted row stays, and a marker
  // whose entry left is drawn above the kept rows with its time.
  it('a marker of an evicted entry stays above the kept rows after the paused store passes its bound', async () => {
    type MarkerProbe = Probe & { markers: { addMarkerAbove(id: string): Promise<void> } };
    const tabId = await main.newTab('Overflow', 1000);
    await importLines(tabId, 0, 300);
    await waitUntil('300 entries', async () => (await main.shownCount(tabId)) === 300);
    await page.evaluate(async (id) => {
      const p = (window as unknown as { __brindlexPage: MarkerProbe }).__brindlexPage;
      const logs = p.manager.getState(id)!.logs as { id: string }[];
      const found = logs.find((l) => JSON.stringify(l).includes('"live line 287"'));
      if (!found) throw new Error(JSON.stringify(logs[0]));
      await p.markers.addMarkerAbove(found.id);
    }, tabId);
    await waitUntil('the marker in the window', async () => (await main.shownCount(tabId)) === 301);
    const view = page.getByTestId('log-viewer');
    const box = (await view.boundingBox())!;
    await page.mouse.move(box.x + box.width / 2, box.y + box.height / 2);
    for (let turn = 0; turn < 3; turn++) {
      await page.mouse.wheel(0, -100);
      await page.waitForTimeout(80);
    }
    await waitUntil('following off', async () =>
      page.evaluate((id) => !(window as unknown as { __brindlexPage: Probe }).__brindlexPage.manager.getState(id)!.autoScroll, tabId)
    );
    // The view's rows spared, then 14,000 lines at 2,000 a second.
    await page.waitForTimeout(700);
    for (let k = 0; k < 7; k++) {
      await importLines(tabId, 300 + k * 2000, 2000);
      await page.waitForTimeout(1000);
    }
    const last = 300 + 14_000 - 1;
    const state = () =>
      page.evaluate((id) => {
        const s = (window as unknown as { __brindlexPage: Probe }).__brindlexPage.manager.getState(id)!;
        const logs = s.logs as object[];
        // (JSON entries, or structured ones once auto-detect gave the tab a pipeline)
        const number = (l: object) => Number(/live line (\d+)/.exec(JSON.stringify(l))?.[1] ?? -1);
        return {
          follows: s.autoScroll,
          markers: logs.map((l, i) => (l && 'Marker' in l ? i : -1)).filter((i) => i >= 0),
          numbers: logs.filter((l) => l && !('Marker' in l)).map(number),
          status: document.querySelector('footer')?.textContent ?? ''
        };
      }, tabId);
    await waitUntil('the tail followed again', async () => {
      const now = await state();
      return now.follows && now.numbers.at(-1) === last;
    }, 30_000);
    const after = await state();
    expect(after.status).toContain('Logs: 1,000 / 1,000');
    // The newest 1,000 entries and nothing older; the marker first.
    expect(after.numbers).toEqual(Array.from({ length: 1000 }, (_, k) => last - 999 + k));
    expect(after.markers).toEqual([0]);
    await view.evaluate((el) => (el.scrollTop = 0));
    const marker = view.locator('[data-marker-id]').first();
    await marker.waitFor();
    expect(await marker.locator('.log-marker-time').textContent()).toMatch(/\d{2}:\d{2}:\d{2}$/);
    const firstRow = (await view.locator('[data-entry-header]').first().boundingBox())!;
    expect((await marker.boundingBox())!.y).toBeLessThan(firstRow.y);
    expect(await view.getByText(/live line (2\d\d|\d\d?)$/).count()).toBe(0);
    await screens(page, 'marker-after-overflow', [
      [1400, 900],
      [1024, 700]
    ]);
  });

  // Rows that leave the view are reused for rows coming into it, but never
  // the one holding the keyboard focus: it goes with its entry.
  it('a focused row keeps its entry while the view follows new lines', async () => {
    const tabId = await main.newTab('Live focus', 3000);
    await importLines(tabId, 0, 200);
    await waitUntil('the tail shown', async () => (await onScreen('log-viewer')).some((r) => r.text.includes('live line 199')));
    const row = page.locator('[data-testid="log-row"]').filter({ hasText: 'live line 195' });
    await row.locator('[role="button"][aria-expanded]').focus();
    const focusedRow = () =>
      page.evaluate(() => {
        const r = document.activeElement?.closest<HTMLElement>('[data-testid="log-row"]');
        return r ? { id: r.dataset.id, text: r.querySelector('.log-row-summary')?.textContent ?? '' } : null;
      });
    const first = await focusedRow();
    expect(first?.text).toBe('live line 195');
    for (let round = 0; round < 10; round++) {
      await importLines(tabId, 200 + round * 20, 20);
      await new Promise((r) => setTimeout(r, 50));
      const now = await focusedRow();
      // Still its entry, or gone from the page with it.
      if (now) expect(now).toEqual(first);
    }
  });

  // A full window keeps its height while lines come (as many leave as
  // arrive): the view still shows each new tail at its bottom.
  it.each([
    ['list', 'log-viewer'],
    ['table', 'log-table-body']
  ])('the %s view follows a full window', async (mode, testid) => {
    const tabId = await main.newTab(`Full ${mode}`, 500);
    if (mode === 'table')
      await page.evaluate((id) => (window as unknown as { __brindlexPage: Probe }).__brindlexPage.manager.getState(id)!.setViewMode('table'), tabId);
    const windowLength = () => main.shownCount(tabId);
    // The newest entry's row is the last one on screen and ends at the view's bottom.
    const showsTail = async (want: string) => {
      const rows = await onScreen(testid);
      const last = rows.at(-1);
      if (!last || !last.text.includes(want)) return false;
      return page.getByTestId(testid).evaluate((el) => el.scrollHeight - el.scrollTop - el.clientHeight <= 1);
    };
    await importLines(tabId, 0, 500);
    await waitUntil('500 entries', async () => (await windowLength()) === 500);
    await waitUntil('the tail shown', () => showsTail('live line 499'));
    let next = 500;
    for (let round = 0; round < 8; round++) {
      await importLines(tabId, next, 30);
      next += 30;
      await waitUntil(`the tail after round ${round}`, () => showsTail(`live line ${next - 1}`));
      expect(await windowLength()).toBe(500);
    }
    expect(
      await page.evaluate((id) => (window as unknown as { __brindlexPage: Probe }).__brindlexPage.manager.getState(id)!.autoScroll, tabId)
    ).toBe(true);
  });
});
