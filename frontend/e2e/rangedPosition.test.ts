// In a tab larger than the page holds whole, a view moved away from the
// tail while it follows (by the program, a script or a key outside the
// list) stays where it was put while the ranges it asks for come in, and
// follows again when an entry arrives. A query cleared while the view is
// away from the tail, then a click on a row: the clicked row stays on
// screen.
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import type { Page } from 'playwright-core';
import { openMainWindow, waitUntil, type MainWindow } from './harness';

interface ProbeState {
  logs: unknown[];
  autoScroll: boolean;
  ranged: { offset: number; held: unknown[]; size: number } | null;
}
type Probe = { __brindlexPage: { manager: { getState(id: string): ProbeState | null } } };

const SIZE = 30_000;
// Every tenth line is an error.
const isError = (n: number) => n % 10 === 9;
const line = (n: number) => JSON.stringify({ level: isError(n) ? 'error' : 'info', msg: `ranged line ${n}`, n });

describe('the position in a ranged tab', () => {
  let main: MainWindow;
  let page: Page;
  let tabId = '';
  // The number of the next line, the lines stored and the errors among them.
  let next = 0;
  let stored = 0;
  let errors = 0;

  const state = () =>
    page.evaluate((id) => {
      const s = (window as unknown as Probe).__brindlexPage.manager.getState(id)!;
      return { length: s.logs.length, autoScroll: s.autoScroll, held: s.ranged ? `${s.ranged.offset}+${s.ranged.held.length}` : 'whole', ranged: !!s.ranged };
    }, tabId);
  // Rows between the view's bottom and the list's end.
  const rowsBelow = () => page.getByTestId('log-viewer').evaluate((el) => Math.round((el.scrollHeight - el.scrollTop - el.clientHeight) / 36));
  const arrive = async (count: number) => {
    const numbers = Array.from({ length: count }, () => next++);
    stored += count;
    errors += numbers.filter(isError).length;
    await main.importLines(tabId, numbers.map(line));
  };
  // Watches the view for `ms`: it must stay at least `rows` rows above the end.
  async function staysAway(rows: number, ms: number): Promise<void> {
    const end = Date.now() + ms;
    while (Date.now() < end) {
      expect(await rowsBelow()).toBeGreaterThanOrEqual(rows);
      await page.waitForTimeout(100);
    }
  }

  beforeAll(async () => {
    main = await openMainWindow();
    page = main.page;
    tabId = await main.newTab('Ranged', 100_000);
    await arrive(SIZE);
    await waitUntil('the whole window', async () => (await state()).length === SIZE, 60_000);
    await waitUntil('the tail shown', async () => (await rowsBelow()) === 0);
    expect((await state()).ranged).toBe(true);
  });
  afterAll(() => main?.close());

  it.each([
    ['the position set by a script', 'script'],
    ['Home outside the list', 'Home'],
    ['PageUp outside the list', 'PageUp']
  ])('%s holds through range answers while following, until an entry arrives', async (_what, how) => {
    // The tail range comes in parts after a move: it is whole (twice the
    // range side) before the view moves, so that a change of it is the
    // answer for the new place.
    await waitUntil('the tail range whole', async () => {
      const s = await state();
      return s.held === `${s.length - 4000}+4000`;
    });
    const heldBefore = (await state()).held;
    if (how === 'script') await page.getByTestId('log-viewer').evaluate((el) => (el.scrollTop = el.scrollHeight / 3));
    else {
      await page.evaluate(() => (document.activeElement as HTMLElement | null)?.blur());
      await page.keyboard.press(how);
    }
    // The rows of the new place come as a range of their own.
    await waitUntil('the range of the new place', async () => (await state()).held !== heldBefore);
    await staysAway(1000, 1500);
    expect((await state()).autoScroll).toBe(true);

    const tail = `ranged line ${next + 1}`;
    await arrive(2);
    // At the end of the list, with the newest entry's row drawn.
    await waitUntil('the arrival followed', async () => (await rowsBelow()) === 0 && (await page.getByTestId('log-row').filter({ hasText: tail }).count()) === 1);
  });

  it.each([
    ['a script', 'script'],
    ['the wheel', 'wheel']
  ])('a query cleared while moved up by %s, then a click on a row: the row stays on screen', async (_what, how) => {
    // The newest entry an error: the window's newest entry is the same
    // with the query and without it.
    while (!isError(next)) next++;
    await arrive(1);
    await waitUntil('the error arrived', async () => (await state()).length === stored);
    const input = page.locator('#query-input');
    await input.fill('level:error');
    await input.press('Enter');
    await waitUntil('the errors only', async () => (await state()).length === errors);
    await waitUntil('their tail shown', async () => (await rowsBelow()) === 0);
    const list = page.getByTestId('log-viewer');
    if (how === 'script') await list.evaluate((el) => (el.scrollTop -= 200 * 36));
    else {
      const box = (await list.boundingBox())!;
      await page.mouse.move(box.x + box.width / 2, box.y + box.height / 2);
      for (let k = 0; k < 10; k++) await page.mouse.wheel(0, -400);
      await waitUntil('following off', async () => !(await state()).autoScroll);
    }
    await waitUntil('moved up', async () => (await rowsBelow()) >= 100);
    await page.getByRole('button', { name: 'Clear query' }).click();
    await waitUntil('the whole window again', async () => (await state()).length === stored);
    // Following, the view shows the newest entry of the new window;
    // otherwise it stays away from the tail.
    if (how === 'script') await waitUntil('the tail of the whole window', async () => (await rowsBelow()) === 0);
    else expect(await rowsBelow()).toBeGreaterThan(100);
    await page.waitForTimeout(500);

    const rows = await page.getByTestId('log-row').all();
    const row = rows[Math.floor(rows.length / 2)];
    const id = await row.getAttribute('data-id');
    await row.locator('[data-entry-header]').click();
    const onScreen = () =>
      list.evaluate((el, rid) => {
        const r = el.querySelector(`[data-testid="log-row"][data-id="${rid}"]`);
        if (!r) return false;
        const a = r.getBoundingClientRect();
        const b = el.getBoundingClientRect();
        return a.top >= b.top - 1 && a.top < b.bottom;
      }, id);
    const end = Date.now() + 1500;
    while (Date.now() < end) {
      expect(await onScreen()).toBe(true);
      await page.waitForTimeout(100);
    }
    expect((await state()).autoScroll).toBe(false);
    // Back to following for the next case.
    await list.evaluate((el) => (el.scrollTop = el.scrollHeight));
    await waitUntil('following again', async () => (await state()).autoScroll && (await rowsBelow()) === 0);
  });
});
