// The memory bounds as the status bar shows them, on the headless program
// with a small bound of all tabs ($BRINDLEX_MEMORY_BOUND_BYTES): the shown
// tab that gave entries says how many (its Logs indicator, its panel and a
// notice), the Memory indicator warns while the tabs are at the bound, and
// its panel shows each tab against it; a pinned tab keeps its pins beside
// its limit.

import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import type { Page } from 'playwright-core';
import { feedTcp as feed, freePort, openBrowser, startApp, waitUntil, type Browser, type RunningApp } from './harness';

const SHOTS = process.env.BRINDLEX_SHOTS;
const BOUND = 256 * 1024;

async function shoot(page: Page, name: string) {
  if (!SHOTS) return;
  await page.emulateMedia({ colorScheme: 'light' });
  await page.waitForTimeout(300);
  await page.screenshot({ path: `${SHOTS}/${name}-light.png` });
  await page.emulateMedia({ colorScheme: 'dark' });
  await page.waitForTimeout(400);
  await page.screenshot({ path: `${SHOTS}/${name}-dark.png` });
  await page.emulateMedia({ colorScheme: 'light' });
}

const long = (from: number, n: number) => Array.from({ length: n }, (_, i) => `${from + i} ${'x'.repeat(1000)}`);

describe('memory bounds in the status bar', () => {
  let app: RunningApp;
  let browser: Browser;
  let page: Page;
  const ports: number[] = [];
  const ids: string[] = [];

  beforeAll(async () => {
    app = await startApp({ env: { BRINDLEX_MEMORY_BOUND_BYTES: String(BOUND) } });
    browser = await openBrowser();
    page = await browser.open(app.url);
    await page.setViewportSize({ width: 1280, height: 800 });
    for (const name of ['Big', 'Small']) {
      const port = await freePort();
      const id = await page.evaluate(
        async ({ p, name }) => {
          const h = window.__brindlexPage;
          const t = await h.tabs.createTab({ name, sources: [{ type: 'tcp', enabled: true, tcp: { port: p } }] });
          h.closeNewTab();
          return t.id;
        },
        { p: port, name }
      );
      await app.ipc('add_tab_source', { tabId: id, sourceType: { type: 'tcp', port, bind_address: '127.0.0.1' } });
      ports.push(port);
      ids.push(id);
    }
  });

  afterAll(async () => {
    await browser?.close();
    await app?.stop();
    app?.remove();
  });

  it('counts what the shown tab gave to the bound of all tabs, and says so once', async () => {
    await page.evaluate((id) => window.__brindlexPage.tabs.switchTab(id), ids[0]);
    await feed(ports[0], long(0, 200));
    const stats = async (id: string) => app.ipc<{ log_count: number }>('get_tab_stats', { tabId: id });
    await waitUntil('the first tab filled', async () => (await stats(ids[0])).log_count === 200);
    await feed(ports[1], long(0, 120));
    await waitUntil('the second tab filled', async () => (await stats(ids[1])).log_count === 120);
    const logs = page.getByRole('button', { name: /^Log statistics:.*dropped at the memory bound/ });
    await logs.waitFor({ timeout: 10_000 });
    const notice = page.getByText(/"Big" reached the memory bound: [\d,]+ of its oldest entries were dropped before the entry limit/);
    await notice.waitFor({ timeout: 10_000 });
    const memory = page.getByRole('button', { name: /^Memory: .* the tabs reached their memory bound of 262 kB/ });
    await memory.waitFor({ timeout: 10_000 });
    await shoot(page, 'memory-bound-notice');
    // Said once: the notice goes when dismissed, and later drops do not bring it back.
    await page.getByRole('button', { name: 'Dismiss notification' }).click();
    await notice.waitFor({ state: 'detached' });
    type Usage = { tabs: { tab_id: string; dropped: number }[] };
    const droppedOf = async (id: string) => (await app.ipc<Usage>('get_memory_usage')).tabs.find((t) => t.tab_id === id)!.dropped;
    const before = await droppedOf(ids[0]);
    await feed(ports[0], long(200, 20));
    await waitUntil('more dropped', async () => (await droppedOf(ids[0])) > before);
    await page.waitForTimeout(1500); // a poll of the status bar or more
    expect(await notice.count()).toBe(0);

    await logs.click();
    const dropped = page.getByTestId('memory-dropped');
    await dropped.waitFor();
    const told = await droppedOf(ids[0]);
    expect(told).toBe(220 - (await stats(ids[0])).log_count);
    const want = `${told.toLocaleString('en-US')} entries dropped at the memory bound, before the entry limit`;
    await waitUntil('the count in the panel', async () => (await dropped.textContent())?.includes(want) === true, 5000);
    await shoot(page, 'memory-bound-logs-panel');
    await page.keyboard.press('Escape');

    await memory.click();
    await page.getByRole('heading', { name: 'Per-Tab Usage' }).waitFor();
    await page.getByTestId('stores-dropped').waitFor();
    expect(await page.getByTestId('stores-bound').textContent()).toContain('of 262 kB');
    expect(await notice.count()).toBe(0);
    await page.getByRole('img', { name: /^Big: \d+% of the bound$/ }).waitFor();
    await page.getByRole('img', { name: /^Small: \d+% of the bound$/ }).waitFor();
    await shoot(page, 'memory-bound-panel');
    await page.keyboard.press('Escape');

    // The other tab gave nothing: its indicator says nothing of the bound.
    await page.evaluate((id) => window.__brindlexPage.tabs.switchTab(id), ids[1]);
    await page.getByRole('button', { name: 'Log statistics: 120 / 120' }).waitFor();
  });

  it('keeps pinned entries beside the limit and says how many', async () => {
    const port = await freePort();
    // A limit the tab's settings would not take, as a tab made through the bridge may have.
    const id = await page.evaluate(async (p) => {
      const h = window.__brindlexPage;
      const t = await h.tabs.createTab({ name: 'Pins', maxLogs: 5, sources: [{ type: 'tcp', enabled: true, tcp: { port: p } }] });
      h.closeNewTab();
      return t.id;
    }, port);
    await app.ipc('add_tab_source', { tabId: id, sourceType: { type: 'tcp', port, bind_address: '127.0.0.1' } });
    await feed(port, ['one', 'two', 'three', 'four', 'five']);
    await waitUntil('five rows', async () => (await page.locator('[data-log-id]').count()) === 5);
    for (const e of await app.ipc<{ id: string }[]>('get_tab_logs', { tabId: id })) await app.ipc('toggle_tab_pin', { tabId: id, logId: e.id });
    await feed(port, ['six', 'seven', 'eight']);
    await waitUntil('eight rows', async () => (await page.locator('[data-log-id]').count()) === 8);
    await page.getByRole('button', { name: 'Log statistics: 8 / 8' }).click();
    await page.getByText('5 beside the limit').waitFor();
    await shoot(page, 'pins-beyond-limit');
    await page.keyboard.press('Escape');
  });
});
