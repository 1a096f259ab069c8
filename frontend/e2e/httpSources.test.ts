// An HTTP source that refuses a request (a body over its 2 MiB limit): a
// toast names the tab, the sender and the answer's text, and the source's
// row in the tab's settings keeps the count and the last refusal.

import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { createConnection } from 'node:net';
import { freePort, startAppAndBrowser, stopAppAndBrowser, type Browser, type RunningApp } from './harness';

// Sends a request head declaring a body of `length` bytes; the answer's text.
function postHead(port: number, length: number): Promise<string> {
  return new Promise((resolve, reject) => {
    const sock = createConnection({ host: '127.0.0.1', port }, () => {
      sock.write(`POST / HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: ${length}\r\n\r\n`);
    });
    let got = '';
    sock.setEncoding('utf8');
    sock.on('data', (d) => (got += d));
    sock.on('end', () => {
      sock.destroy();
      resolve(got);
    });
    sock.on('error', reject);
  });
}

describe('an HTTP source that refuses a request', () => {
  let app: RunningApp;
  let browser: Browser;
  let port: number;

  beforeAll(async () => {
    port = await freePort();
    const now = new Date().toISOString();
    const tab = {
      id: 'ingest',
      name: 'Ingest',
      createdAt: now,
      sources: [{ type: 'http', enabled: true, http: { port } }],
      maxLogs: 1000,
      stats: { logCount: 0, memoryUsage: 0, lastActivity: now }
    };
    ({ app, browser } = await startAppAndBrowser({ settings: { brindlex_tabs_state: { tabs: [['ingest', tab]], activeTabId: 'ingest' } } }));
  });
  afterAll(async () => {
    await stopAppAndBrowser({ app, browser });
  });

  it('says so in a toast and in the source row', async () => {
    const page = await browser.open(app.url);
    try {
      await page.setViewportSize({ width: 1400, height: 900 });
      await page.getByRole('tab', { name: 'Ingest' }).waitFor({ timeout: 20_000 });
      // The page starts the tab's source; it answers once it listens.
      let answer = '';
      for (let i = 0; i < 100 && !answer.startsWith('HTTP/1.1 413'); i++) {
        answer = await postHead(port, 20_971_520).catch(() => '');
        if (!answer) await page.waitForTimeout(100);
      }
      const limit = "Request body of 20,971,520 bytes is larger than this source's limit of 2 MiB (2,097,152 bytes).";
      expect(answer.startsWith('HTTP/1.1 413')).toBe(true);
      expect(answer).toContain(limit);
      const toast = page.getByRole('status').filter({ hasText: `Ingest: HTTP :${port} refused a request from 127.0.0.1:` });
      await toast.waitFor({ timeout: 20_000 });
      expect(await toast.textContent()).toContain(limit);
      if (process.env.BRINDLEX_SHOTS) {
        await page.waitForTimeout(400);
        await page.screenshot({ path: `${process.env.BRINDLEX_SHOTS}/http-refused-toast-light.png` });
        await page.emulateMedia({ colorScheme: 'dark' });
        await page.waitForTimeout(400);
        await page.screenshot({ path: `${process.env.BRINDLEX_SHOTS}/http-refused-toast-dark.png` });
        await page.emulateMedia({ colorScheme: 'light' });
      }
      await page.evaluate(() => window.__brindlexPage.openTabSettings('ingest', 'sources'));
      const row = page.getByTestId('source-row').filter({ has: page.getByTestId('requests-refused') });
      await row.getByText('1 request refused, the last from 127.0.0.1:').waitFor({ timeout: 10_000 });
      expect(await row.getByTestId('requests-refused').textContent()).toContain(limit);
      if (process.env.BRINDLEX_SHOTS) {
        await page.waitForTimeout(400);
        await page.screenshot({ path: `${process.env.BRINDLEX_SHOTS}/http-refused-row-light.png` });
        await page.emulateMedia({ colorScheme: 'dark' });
        await page.waitForTimeout(400);
        await page.screenshot({ path: `${process.env.BRINDLEX_SHOTS}/http-refused-row-dark.png` });
        await page.emulateMedia({ colorScheme: 'light' });
      }
    } finally {
      await page.close();
    }
  });
});
