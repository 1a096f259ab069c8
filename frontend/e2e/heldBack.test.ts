// A source shared by two tabs, one of which parses its lines far slower than
// they come: the status bar's source row of the other tab names the slow one
// as holding the source back, and stops once the slow tab is gone.

import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { connect, type Socket } from 'node:net';
import type { Page } from 'playwright-core';
import { freePort, openBrowser, screens, startApp, waitUntil, type Browser, type RunningApp } from './harness';

describe('a shared source held back by a slow tab', () => {
  let app: RunningApp;
  let browser: Browser;
  let page: Page;
  let sender: Socket | undefined;

  beforeAll(async () => {
    app = await startApp();
    browser = await openBrowser();
    page = await browser.open(app.url);
    await page.setViewportSize({ width: 1400, height: 900 });
  });

  afterAll(async () => {
    sender?.destroy();
    await browser?.close();
    await app?.stop();
    app?.remove();
  });

  it('names the slow tab in the other tab’s source row', async () => {
    const port = await freePort();
    const ids = await page.evaluate(async (p) => {
      const h = window.__brindlexPage;
      const source = { type: 'tcp' as const, enabled: true, tcp: { port: p } };
      // Few entries kept: the lines are long and come all along.
      const slow = await h.tabs.createTab({ name: 'Slow parser', sources: [source], maxLogs: 50 });
      const quick = await h.tabs.createTab({ name: 'Quick', sources: [source], maxLogs: 50 });
      h.closeNewTab();
      return { slow: slow.id, quick: quick.id };
    }, port);
    // Ten regular expression steps that each backtrack over the whole of
    // these long lines up to the engine's limit: the slow tab takes about a
    // line a second, a hundredth of what the quick tab takes (even while the
    // page shows the quick one), so the note never names the quick one.
    const steps: { processorId: string; stopOnSuccess: boolean }[] = [];
    for (let k = 0; k < 10; k++) {
      const saved = await app.ipc<{ id: string }>('save_processor', { request: { name: `Backtracking ${k}`, type: 'regex', pattern: `(?<w${k}>a.*b.*c)[0-9]` } });
      steps.push({ processorId: saved.id, stopOnSuccess: false });
    }
    await app.ipc('set_tab_pipeline', { tabId: ids.slow, pipeline: { id: '5e2f9a40-0000-4000-8000-000000000001', name: 'slow', steps } });
    for (const tabId of [ids.slow, ids.quick]) await app.ipc('add_tab_source', { tabId, sourceType: { type: 'tcp', port, bind_address: '127.0.0.1' } });
    await page.evaluate((id) => window.__brindlexPage.tabs.switchTab(id), ids.quick);

    // Long lines sent for as long as the socket takes them, until the end.
    const line = 'abc'.repeat(350_000) + '\n';
    let sending = true;
    const pump = () => {
      while (sending && sender!.write(line));
      if (sending) sender!.once('drain', pump);
    };
    sender = connect(port, '127.0.0.1', pump);
    sender.on('error', () => {});

    await page.getByRole('button', { name: 'Tab log sources: 1/1' }).click();
    const note = page.getByTestId('source-held-back');
    await note.waitFor({ timeout: 30_000 });
    expect(await note.textContent()).toContain('held back by Slow parser');
    expect(await page.getByTestId('status-source').getAttribute('data-status')).toBe('active');
    await screens(page, 'source-held-back', [[1400, 900]]);

    // The slow tab closed: the source goes at the quick tab's pace again.
    sending = false;
    sender.destroy();
    await app.ipc('close_tab', { tabId: ids.slow });
    await waitUntil('the note gone', async () => (await note.count()) === 0, 20_000);
    await page.keyboard.press('Escape');
  });
});
