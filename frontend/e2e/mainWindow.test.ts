import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { createServer, connect } from 'node:net';
import { openBrowser, startApp, waitUntil, type Browser, type RunningApp } from './harness';

function freePort(): Promise<number> {
  return new Promise((resolve, reject) => {
    const s = createServer();
    s.once('error', reject);
    s.listen(0, '127.0.0.1', () => {
      const port = (s.address() as { port: number }).port;
      s.close(() => resolve(port));
    });
  });
}

function feed(port: number, lines: string[]): Promise<void> {
  return new Promise((resolve, reject) => {
    const c = connect(port, '127.0.0.1', () => c.end(lines.map((l) => l + '\n').join(''), () => resolve()));
    c.once('error', reject);
  });
}

describe('main window', () => {
  let app: RunningApp;
  let browser: Browser;

  beforeAll(async () => {
    app = await startApp();
    browser = await openBrowser();
  });
  afterAll(async () => {
    await browser?.close();
    await app?.stop();
    app?.remove();
  });

  it('opens "Create New Tab" on a first start and shows fed lines on the tab badge', async () => {
    const page = await browser.open(app.url);
    await page.getByRole('heading', { name: 'Create New Tab' }).waitFor({ timeout: 20_000 });
    const port = await freePort();
    await page.getByRole('button', { name: 'TCP', exact: true }).click();
    const portField = page.getByLabel('Port');
    await portField.fill(String(port));
    await page.getByRole('button', { name: 'Confirm changes' }).click();
    await page.getByTestId('source-row').waitFor();
    await page.getByPlaceholder('New Tab').fill('Feed');
    if (process.env.BRINDLEX_SHOTS) await page.screenshot({ path: `${process.env.BRINDLEX_SHOTS}/new-tab-light.png` });
    await page.getByRole('button', { name: 'Create Tab' }).click();
    await page.getByRole('tab', { name: /Feed/ }).waitFor();
    await waitUntil('the listener', async () => {
      const sources = await app.ipc<{ tabId?: string; sources?: { port?: number; status?: unknown }[] }[]>('get_all_tab_sources');
      return sources.some((t) => (t.sources ?? []).some((s) => s.port === port));
    });
    await feed(port, Array.from({ length: 5 }, (_, i) => JSON.stringify({ level: 'info', msg: `line ${i}` })));
    await page.getByTestId('tab-count').filter({ hasText: '5' }).waitFor({ timeout: 20_000 });
    expect(await page.getByTestId('log-row').count()).toBe(5);
    if (process.env.BRINDLEX_SHOTS) {
      await page.screenshot({ path: `${process.env.BRINDLEX_SHOTS}/main-light.png` });
      await page.emulateMedia({ colorScheme: 'dark' });
      await page.screenshot({ path: `${process.env.BRINDLEX_SHOTS}/main-dark.png` });
    }
  });
});
