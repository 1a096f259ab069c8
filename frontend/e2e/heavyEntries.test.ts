// Heavy entries in the list: what the page holds of them and that all of an
// expanded entry can be reached. A large expanded JSON scrolls inside its row
// to its last line and its parser button; a line of 20,000 coloured runs puts
// only the runs its row can show in the page; blink does not animate; a 2 MB
// text and a 5,000-key object show their first part with a way to see more;
// a 5 MB line's row holds a short cut of it.
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import type { Page } from 'playwright-core';
import { longTasksOver, openMainWindow, waitUntil, watchLongTasks, type MainWindow } from './harness';

interface Probe {
  manager: { getState(id: string): { logs: { id?: string }[] } | null };
}

const E = '\u001b[';

describe('heavy entries', () => {
  let main: MainWindow;
  let page: Page;

  // A tab holding `lines`, shown; resolves once the last line's row is there.
  async function tabWith(name: string, lines: string[]): Promise<string> {
    const tabId = await main.newTab(name, 1000);
    // The lines as they are: a tab without a pipeline would otherwise take
    // the format it detects from an import's first lines.
    await main.app.ipc('set_auto_detect_enabled', { tabId, enabled: false });
    await main.fill(tabId, lines, `${name} shown`);
    await page.getByTestId('log-row').first().waitFor();
    return tabId;
  }

  const row = (n: number) => page.getByTestId('log-row').nth(n);

  async function expand(n: number): Promise<void> {
    await row(n).locator('.log-row-header').click();
    await row(n).locator('.log-row-body').waitFor();
  }

  beforeAll(async () => {
    main = await openMainWindow({ viewport: { width: 1400, height: 900 } });
    page = main.page;
  });
  afterAll(() => main?.close());

  it('a large expanded JSON scrolls inside its row to its last line and its parser button', async () => {
    const value: Record<string, unknown> = { level: 'info', msg: 'a large entry' };
    for (let k = 0; k < 150; k++) value[`key_${String(k).padStart(3, '0')}`] = { n: k, text: `value ${k}` };
    await tabWith('Large JSON', [JSON.stringify(value)]);
    await expand(0);
    await row(0).getByRole('button', { name: 'Expand', exact: true }).click();
    const region = row(0).getByRole('region', { name: 'Entry details' });
    // The tree is taller than the row may grow: the region scrolls.
    expect(await region.evaluate((el) => el.scrollHeight > el.clientHeight + 100)).toBe(true);
    const box = (await region.boundingBox())!;
    await page.mouse.move(box.x + box.width / 2, box.y + box.height / 2);
    for (let k = 0; k < 40; k++) await page.mouse.wheel(0, 600);
    await waitUntil('the region at its end', () => region.evaluate((el) => el.scrollHeight - el.scrollTop - el.clientHeight <= 1));
    const last = row(0).locator('[data-path="key_149.text"]');
    await expect(last.isVisible()).resolves.toBe(true);
    // Its box lies inside the row's (nothing cut off).
    const inRow = async (locator: ReturnType<Page['locator']>) => {
      const r = (await row(0).boundingBox())!;
      const b = (await locator.boundingBox())!;
      return b.y >= r.y && b.y + b.height <= r.y + r.height + 0.5;
    };
    expect(await inRow(last)).toBe(true);
    const button = row(0).getByRole('button', { name: 'Parser & Raw Log Info' });
    expect(await inRow(button)).toBe(true);
    await button.click();
    await page.getByRole('dialog').getByText('Raw Log').first().waitFor();
    await page.keyboard.press('Escape');

    // By keyboard: the region takes the focus and End brings its end in view.
    await region.evaluate((el) => (el.scrollTop = 0));
    await region.focus();
    await page.keyboard.press('End');
    await waitUntil('the region at its end by keyboard', () => region.evaluate((el) => el.scrollHeight - el.scrollTop - el.clientHeight <= 1));
  });

  it('a line of 20,000 coloured runs puts only what its row can show in the page', async () => {
    let line = '';
    for (let k = 0; k < 20_000; k++) line += `${E}${31 + (k % 7)}mx${k % 10}${E}0m`;
    await tabWith('Coloured', [line]);
    const spans = await row(0).locator('.log-row-summary span').count();
    expect(spans).toBeGreaterThan(50);
    expect(spans).toBeLessThan(600);
  });

  it('expanding a line of 50,000 colour sequences is no task over 100 ms, and draws its colours', async () => {
    let line = '';
    let plain = '';
    for (let k = 0; k < 25_000; k++) {
      line += `${E}${31 + (k % 7)}mx${k % 10}${E}0m`;
      plain += `x${k % 10}`;
    }
    await tabWith('Fifty thousand', [line]);
    await watchLongTasks(page);
    await expand(0);
    const body = row(0).locator('.log-row-body .ansi-text');
    // All of the text in the page, the runs in view in their colours.
    await waitUntil('the whole text', async () => (await body.textContent()) === plain, 30_000);
    expect(await body.locator('.ansi-fg-red, .ansi-fg-green, .ansi-fg-blue').count()).toBeGreaterThan(100);
    // Let the parts that are drawn as the view settles be drawn.
    await page.evaluate(() => new Promise((r) => setTimeout(r, 500)));
    expect(await longTasksOver(page, 100)).toEqual([]);
  });

  it('blink is drawn without animation', async () => {
    await tabWith('Blink', [`${E}5mblinking${E}0m steady`]);
    const style = await row(0)
      .locator('.ansi-blink')
      .evaluate((el) => ({ animation: getComputedStyle(el).animationName, decoration: getComputedStyle(el).textDecorationLine }));
    expect(style.animation).toBe('none');
    expect(style.decoration).toContain('underline');
  });

  it('a 2 MB text shows its first 64 KiB until asked for all of it', async () => {
    // Just under the longest line every road keeps whole (2 MiB).
    const big = 'x'.repeat(2 * 1024 * 1024 - 16);
    await tabWith('Two megabytes', [`start ${big} end`]);
    const summary = await row(0).locator('.log-row-summary').textContent();
    expect(summary!.length).toBeLessThanOrEqual(512);
    await expand(0);
    const text = row(0).locator('.log-row-plain');
    expect((await text.textContent())!.length).toBe(64 * 1024);
    const all = row(0).getByRole('button', { name: 'Show all (2.1 MB)' });
    await all.click();
    await waitUntil('all of it', async () => (await text.textContent())!.endsWith(' end'));
  });

  it('a JSON node of 5,000 keys shows 200 at a time', async () => {
    const value: Record<string, number> = {};
    for (let k = 0; k < 5000; k++) value[`k${k}`] = k;
    const tabId = await tabWith('Five thousand keys', [JSON.stringify(value)]);
    // The keys as stored (the back end may add one, such as a time stamp).
    const keys = await page.evaluate(
      (id) =>
        Object.keys(
          ((window as unknown as { __brindlexPage: Probe }).__brindlexPage.manager.getState(id)!.logs[0] as { Json: { value: object } }).Json
            .value
        ).length,
      tabId
    );
    expect(keys).toBeGreaterThanOrEqual(5000);
    await expand(0);
    const leaves = row(0).locator('.jt-leaf');
    // Drawn over a few frames, never past the first 200.
    await waitUntil('200 keys', async () => (await leaves.count()) === 200);
    await row(0).getByText(`${(keys - 200).toLocaleString('en-US')} not shown`).waitFor();
    expect(await leaves.count()).toBe(200);
    await row(0).getByRole('button', { name: 'Show 200 more' }).click();
    await waitUntil('400 keys', async () => (await leaves.count()) === 400);
  });

  it('a 5 MB line arrives as a row holding a short cut of it', async () => {
    await tabWith('Five megabytes', [`${'y'.repeat(5 * 1024 * 1024)} tail`]);
    const held = await row(0).evaluate((el) => el.textContent!.length);
    expect(held).toBeLessThan(2000);
  });
});
