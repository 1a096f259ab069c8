// Format detection as a new user meets it: an Apache access log opened from
// the new-tab dialog with "No parsing" ends parsed by the Apache processor,
// its fields in the sidebar, without anything asked of the user; a phrase of
// the line then finds the lines that hold it.

import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { fileURLToPath } from 'node:url';
import type { Page } from 'playwright-core';
import { openBrowser, screens, startApp, startAppAndBrowser, stopAppAndBrowser, waitUntil, type Browser, type RunningApp } from './harness';

const LINES = 100_000;

// Apache httpd's combined format as an API's clients make it: short lines,
// no referrer, a query string on every third request, the paths /p/0 to
// /p/499 in turn.
function accessLines(): string[] {
  const verbs = ['GET', 'GET', 'POST', 'HEAD'];
  const statuses = [200, 200, 304, 404, 500];
  const agents = ['curl/8.0', 'python-requests/2.31.0', 'Go-http-client/1.1'];
  const out: string[] = [];
  for (let i = 0; i < LINES; i++) {
    const s = i % 60;
    const m = Math.floor(i / 60) % 60;
    const h = Math.floor(i / 3600) % 24;
    const time = `04/Mar/2026:${String(h).padStart(2, '0')}:${String(m).padStart(2, '0')}:${String(s).padStart(2, '0')} +0000`;
    const path = i % 3 === 0 ? `/search?q=p${i % 13}` : `/p/${i % 500}`;
    out.push(`10.0.${i % 7}.${(i % 250) + 1} - - [${time}] "${verbs[i % verbs.length]} ${path} HTTP/1.1" ${statuses[i % statuses.length]} ${(i * 37) % 9000} "-" "${agents[i % agents.length]}"`);
  }
  return out;
}

interface Entry {
  parsed_by_name?: string;
  Structured?: { fields: Record<string, unknown> };
}

describe('format detection of a file opened without parsing', () => {
  let app: RunningApp;
  let browser: Browser;
  let dir: string;

  beforeAll(async () => {
    dir = mkdtempSync(join(tmpdir(), 'brindlex-e2e-detect-'));
    writeFileSync(join(dir, 'access.log'), accessLines().join('\n') + '\n');
    // A tab to start with, so the page does not open the new-tab dialog by itself.
    const now = new Date().toISOString();
    const other = { id: 'other', name: 'Other', createdAt: now, sources: [], maxLogs: 1000, stats: { logCount: 0, memoryUsage: 0, lastActivity: now } };
    ({ app, browser } = await startAppAndBrowser({ settings: { brindlex_tabs_state: { tabs: [['other', other]], activeTabId: 'other' } } }));
  });
  afterAll(async () => {
    await stopAppAndBrowser({ app, browser });
    if (dir) rmSync(dir, { recursive: true, force: true });
  });

  it('parses an Apache access log of 100,000 lines with the Apache processor, and a phrase of its lines finds them', async () => {
    const page = await browser.open(app.url);
    try {
      await page.setViewportSize({ width: 1400, height: 900 });
      await page.getByRole('tab', { name: 'Other' }).waitFor({ timeout: 20_000 });
      await page.getByRole('button', { name: 'New tab' }).click();
      await page.getByRole('heading', { name: 'Create New Tab' }).waitFor();
      await page.getByPlaceholder('New Tab').fill('Access');
      await page.getByLabel('Maximum Logs').fill(String(LINES));
      await page.getByRole('button', { name: 'File', exact: true }).click();
      await page.getByLabel('File path').fill(join(dir, 'access.log'));
      await page.getByRole('button', { name: 'Confirm changes' }).click();
      await page.getByTestId('source-row').first().waitFor();
      expect(await page.getByLabel('Parse Pipeline').inputValue()).toBe('');
      // From the click on, every frame: the new tab's count in the tab bar
      // and the status bar's "Logs: shown / stored" (no query: shown is
      // stored) name the same number, so the two counts change in the same
      // frame while the file comes in.
      await page.evaluate(() => {
        const w = window as unknown as { __counts: { frames: number; apart: string[]; running: boolean } };
        const r = (w.__counts = { frames: 0, apart: [] as string[], running: true });
        const tick = () => {
          if (!r.running) return;
          const tab = [...document.querySelectorAll('[role="tab"]')].find((t) => t.textContent?.includes('Access'));
          const status = document.querySelector('[aria-label^="Log statistics:"]')?.textContent?.trim() ?? '';
          if (tab) {
            r.frames++;
            const count = tab.querySelector('[data-testid="tab-count"]')?.textContent?.trim() || '0';
            const m = /^Logs: ([\d,]+) \/ ([\d,]+)$/.exec(status);
            if (!m || m[1] !== count || m[2] !== count) r.apart.push(`tab bar ${count}, status bar ${status}`);
          }
          requestAnimationFrame(tick);
        };
        requestAnimationFrame(tick);
      });
      await page.getByRole('button', { name: 'Create Tab' }).click();
      await page.getByRole('heading', { name: 'Create New Tab' }).waitFor({ state: 'detached' });

      const tab = page.getByRole('tab', { name: /Access/ });
      await tab.getByTestId('tab-count').filter({ hasText: /^100,000$/ }).waitFor({ timeout: 120_000 });
      await page.getByRole('button', { name: 'Log statistics: 100,000 / 100,000' }).waitFor({ timeout: 10_000 });
      const counts = await page.evaluate(() => {
        const r = (window as unknown as { __counts: { frames: number; apart: string[]; running: boolean } }).__counts;
        r.running = false;
        return { frames: r.frames, apart: r.apart };
      });
      expect(counts.frames).toBeGreaterThan(0);
      expect(counts.apart).toEqual([]);
      const tabId = await page.evaluate(() => window.__brindlexPage.tabs.activeTabId as string);

      // The detection the dialog started settles on the Apache processor and
      // re-parses the tab.
      let status: { type?: string; processorName?: string } = {};
      const end = Date.now() + 120_000;
      while (status.type !== 'completed' && status.type !== 'failed' && Date.now() < end) {
        await page.waitForTimeout(100);
        status = await app.ipc('get_auto_detect_status', { tabId });
      }
      expect(status).toMatchObject({ type: 'completed', processorName: 'Apache Combined Log' });
      // (completed is recorded before the pipeline is applied: the re-parse follows)
      const newest = () => app.ipc<{ logs: Entry[]; total: number }>('query_logs_window', { tabId, limit: 5 });
      await waitUntil('the tab re-parsed', async () => (await newest()).logs.every((e) => e.parsed_by_name !== undefined), 60_000);
      const shown = await newest();
      expect(shown.total).toBe(LINES);
      for (const entry of shown.logs) {
        expect(entry.parsed_by_name).toBe('Apache Combined Log');
        expect(entry.Structured?.fields).toMatchObject({ verb: expect.any(String), response: expect.any(String), clientip: expect.any(String) });
      }

      // The sidebar lists the parsed fields once the tab's aggregation has
      // read the new parse.
      await page.evaluate(() => window.__brindlexPage.sidebar.setExpanded(true));
      const sidebar = page.getByTestId('sidebar');
      for (const name of ['response', 'verb', 'clientip'])
        await sidebar.locator(`[data-field='${name}']`).first().waitFor({ timeout: 30_000 });

      await screens(page, 'auto-detected-access');

      // A phrase of the line finds the lines that hold it, though no field
      // value holds it whole.
      const holding = accessLines().filter((l) => l.includes('GET /p/1')).length;
      await page.getByRole('combobox', { name: 'Query' }).fill('"GET /p/1"');
      await page.getByRole('button', { name: 'Search', exact: true }).click();
      await page.getByRole('button', { name: `Log statistics: ${holding.toLocaleString('en-US')} / ${LINES.toLocaleString('en-US')}` }).waitFor({ timeout: 60_000 });
    } finally {
      await page.close();
    }
  });
});

// A file the library has no format for: the shipped java.log (its records
// span lines that no stored processor reads). Opened in a new tab, its tab
// says that no known format parses it, and nothing asks the program for a
// detection it has already answered (each such request is answered with an
// error, shown in the console); nor does the page at the program's next
// start, when the restored tab loads the file again.
describe('a file no stored format parses', () => {
  const file = fileURLToPath(new URL('../static/examples/java.log', import.meta.url));
  const ENTRIES = 91; // its lines that are not blank
  let app: RunningApp | undefined;
  let browser: Browser | undefined;

  afterAll(async () => {
    await stopAppAndBrowser({ app, browser });
  });

  // What the page asks for and logs: the detections it asks for, its own
  // log lines, and the console's errors.
  function watch(page: Page) {
    const seen = { asked: [] as string[], logged: [] as string[], errors: [] as string[] };
    page.on('request', (r) => {
      if (r.url().includes('/ipc/trigger_auto_detect')) seen.asked.push(r.postData() ?? '');
      if (r.url().includes('/ipc/plugin%3Alog%7Clog')) seen.logged.push(r.postData() ?? '');
    });
    page.on('console', (m) => {
      if (m.type() === 'error') seen.errors.push(m.text());
    });
    return seen;
  }
  const noKnownFormat = (page: Page) => page.getByRole('button', { name: 'No known format: click for details' });

  it('is shown as not recognised, on the way in and at the next start, without a request for a detection', async () => {
    const now = new Date().toISOString();
    const other = { id: 'other', name: 'Other', createdAt: now, sources: [], maxLogs: 1000, stats: { logCount: 0, memoryUsage: 0, lastActivity: now } };
    ({ app, browser } = await startAppAndBrowser({ settings: { brindlex_tabs_state: { tabs: [['other', other]], activeTabId: 'other' } } }));
    let page = await browser.open(app.url);
    let seen = watch(page);
    await page.setViewportSize({ width: 1400, height: 900 });
    await page.getByRole('tab', { name: 'Other' }).waitFor({ timeout: 20_000 });
    await page.getByRole('button', { name: 'New tab' }).click();
    await page.getByPlaceholder('New Tab').fill('Java');
    await page.getByRole('button', { name: 'File', exact: true }).click();
    await page.getByLabel('File path').fill(file);
    await page.getByRole('button', { name: 'Confirm changes' }).click();
    await page.getByTestId('source-row').first().waitFor();
    await page.getByRole('button', { name: 'Create Tab' }).click();
    await page.getByRole('heading', { name: 'Create New Tab' }).waitFor({ state: 'detached' });
    const tab = page.getByRole('tab', { name: /Java/ });
    await tab.getByTestId('tab-count').filter({ hasText: new RegExp(`^${ENTRIES}$`) }).waitFor({ timeout: 30_000 });
    const tabId = await page.evaluate(() => window.__brindlexPage.tabs.activeTabId as string);
    await noKnownFormat(page).waitFor({ timeout: 30_000 });
    expect(await app.ipc('get_auto_detect_status', { tabId })).toMatchObject({ type: 'failed', canRetry: true });
    // The dialog asks for a detection once the lines are in, or says why it
    // does not.
    await waitUntil('the dialog decided on a detection', () => seen.asked.length > 0 || seen.logged.some((l) => l.includes('no known format in the imported lines')));
    expect(seen.asked).toEqual([]);
    expect(seen.errors.filter((e) => e.includes('400'))).toEqual([]);

    await noKnownFormat(page).click();
    await page.getByText('choose a pipeline under Tab settings').waitFor();
    await screens(page, 'no-known-format');
    await page.keyboard.press('Escape');

    // The next start: the page restores the tab, whose file loads again.
    await waitUntil('the tab stored with its file', () => {
      const stored = (app!.settingsOnDisk()['brindlex_tabs_state'] as { tabs?: [string, { sources?: unknown[] }][] } | undefined)?.tabs ?? [];
      return stored.some(([id, t]) => id === tabId && (t.sources?.length ?? 0) > 0);
    });
    await page.close();
    await browser.close();
    browser = undefined;
    const home = app.home;
    await app.stop();
    app = await startApp({ home });
    browser = await openBrowser();
    page = await browser.open(app.url);
    seen = watch(page);
    await page.getByRole('tab', { name: /Java/ }).getByTestId('tab-count').filter({ hasText: new RegExp(`^${ENTRIES}$`) }).waitFor({ timeout: 30_000 });
    await page.getByRole('tab', { name: /Java/ }).click();
    await noKnownFormat(page).waitFor({ timeout: 30_000 });
    expect(await app.ipc('get_auto_detect_status', { tabId })).toMatchObject({ type: 'failed' });
    expect(seen.asked).toEqual([]);
    expect(seen.errors.filter((e) => e.includes('400'))).toEqual([]);
    await page.close();
  });
});
