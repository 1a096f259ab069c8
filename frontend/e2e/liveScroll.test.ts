// A view the user scrolled up stays where it is while lines keep arriving,
// in the list and in the table: the entries on screen neither move nor
// change, and the rows in the page are the ones of the view's position.
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import type { Page } from 'playwright-core';
import { openMainWindow, waitUntil, type MainWindow } from './harness';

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
