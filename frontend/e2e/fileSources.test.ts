// File sources opened from the new-tab dialog: a file loaded whole shows its
// final count and its newest rows; a file over the initial-load limit is not
// loaded, and the toast and the source's row in the tab's settings say so; a
// file rotated and truncated under its source, and a compressed file, are
// told of in the source's row and in the status bar's list of sources.

import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { appendFileSync, closeSync, mkdtempSync, openSync, renameSync, rmSync, truncateSync, writeFileSync, writeSync } from 'node:fs';
import { gzipSync } from 'node:zlib';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import type { Page } from 'playwright-core';
import { screens, startAppAndBrowser, stopAppAndBrowser, toastSeen, waitUntil, type Browser, type RunningApp } from './harness';

// The back end's initial-load limit.
const LIMIT = 104_857_600;

async function openFromDialog(page: Page, name: string, path: string, maxLogs: number) {
  await page.getByRole('button', { name: 'New tab' }).click();
  await page.getByRole('heading', { name: 'Create New Tab' }).waitFor();
  await page.getByPlaceholder('New Tab').fill(name);
  await page.getByLabel('Maximum Logs').fill(String(maxLogs));
  await page.getByRole('button', { name: 'File', exact: true }).click();
  await page.getByLabel('File path').fill(path);
  expect(await page.getByLabel('Load existing content').isChecked()).toBe(true);
  await page.getByRole('button', { name: 'Confirm changes' }).click();
  await page.getByTestId('source-row').first().waitFor();
  await page.getByRole('button', { name: 'Create Tab' }).click();
  await page.getByRole('heading', { name: 'Create New Tab' }).waitFor({ state: 'detached' });
}

async function shots(page: Page, name: string) {
  if (!process.env.BRINDLEX_SHOTS) return;
  await page.waitForTimeout(400);
  await page.screenshot({ path: `${process.env.BRINDLEX_SHOTS}/${name}-light.png` });
  await page.emulateMedia({ colorScheme: 'dark' });
  await page.waitForTimeout(400);
  await page.screenshot({ path: `${process.env.BRINDLEX_SHOTS}/${name}-dark.png` });
  await page.emulateMedia({ colorScheme: 'light' });
}

// Whether a row holding `text` is inside the log list's box.
function rowInView(page: Page, text: string): Promise<boolean> {
  return page.evaluate((t) => {
    const list = document.querySelector('[data-log-list]');
    if (!list) return false;
    const box = list.getBoundingClientRect();
    return [...list.querySelectorAll('[data-testid="log-row"]')].some((row) => {
      const b = row.getBoundingClientRect();
      return row.textContent?.includes(t) && b.bottom > box.top && b.top < box.bottom;
    });
  }, text);
}

describe('file sources from the new-tab dialog', () => {
  let app: RunningApp;
  let browser: Browser;
  let dir: string;

  beforeAll(async () => {
    dir = mkdtempSync(join(tmpdir(), 'brindlex-e2e-files-'));
    const now = new Date().toISOString();
    const other = { id: 'other', name: 'Other', createdAt: now, sources: [], maxLogs: 1000, stats: { logCount: 0, memoryUsage: 0, lastActivity: now } };
    ({ app, browser } = await startAppAndBrowser({ settings: { brindlex_tabs_state: { tabs: [['other', other]], activeTabId: 'other' } } }));
  });
  afterAll(async () => {
    await stopAppAndBrowser({ app, browser });
    if (dir) rmSync(dir, { recursive: true, force: true });
  });

  it('shows the final count and the newest rows of a 20,000-line file', async () => {
    const file = join(dir, 'twenty.log');
    const lines: string[] = [];
    for (let i = 0; i < 20_000; i++) lines.push(`2024-01-15T10:00:00Z INFO request ${i} handled`);
    writeFileSync(file, lines.join('\n') + '\n');
    const page = await browser.open(app.url);
    try {
      await page.setViewportSize({ width: 1400, height: 900 });
      await page.getByRole('tab', { name: 'Other' }).waitFor({ timeout: 20_000 });
      await openFromDialog(page, 'Twenty', file, 20_000);
      const tab = page.getByRole('tab', { name: /Twenty/ });
      await tab.getByTestId('tab-count').filter({ hasText: /^20,000$/ }).waitFor({ timeout: 60_000 });
      await waitUntil('the newest row in view', () => rowInView(page, 'request 19999 handled'), 30_000);
      // Loaded once: the count stays where it is.
      await page.waitForTimeout(500);
      expect(await tab.getByTestId('tab-count').textContent()).toBe('20,000');
      const id = await page.evaluate(() => window.__brindlexPage.tabs.activeTabId as string);
      expect((await app.ipc<{ log_count: number }>('get_tab_stats', { tabId: id })).log_count).toBe(20_000);
    } finally {
      await page.close();
    }
  });

  it('says so, with the size and the limit, when a file is over the limit', async () => {
    // A file of lines of 1 KiB, one mebibyte past the limit.
    const file = join(dir, 'huge.log');
    const fd = openSync(file, 'w');
    const lineCount = (LIMIT + (1 << 20)) / 1024;
    for (let start = 0; start < lineCount; start += 4096) {
      let chunk = '';
      for (let i = start; i < Math.min(lineCount, start + 4096); i++) chunk += `line ${i} `.padEnd(1023, '.') + '\n';
      writeSync(fd, chunk);
    }
    closeSync(fd);
    const page = await browser.open(app.url);
    try {
      await page.setViewportSize({ width: 1400, height: 900 });
      await page.getByRole('tab', { name: 'Other' }).waitFor({ timeout: 20_000 });
      await openFromDialog(page, 'Huge', file, 10_000);
      const text = 'Existing content not loaded: huge.log is 106 MB, over the 105 MB limit. Only lines added from now on are read.';
      const toast = page.getByRole('status').filter({ hasText: text });
      await toast.waitFor({ timeout: 20_000 });
      await toast.getByRole('button', { name: 'Import newest 105 MB' }).waitFor();
      if (process.env.BRINDLEX_SHOTS) {
        await page.waitForTimeout(400);
        await page.screenshot({ path: `${process.env.BRINDLEX_SHOTS}/over-limit-toast-light.png` });
        await page.emulateMedia({ colorScheme: 'dark' });
        await page.waitForTimeout(400);
        await page.screenshot({ path: `${process.env.BRINDLEX_SHOTS}/over-limit-toast-dark.png` });
        await page.emulateMedia({ colorScheme: 'light' });
      }
      const id = await page.evaluate(() => window.__brindlexPage.tabs.activeTabId as string);
      // Nothing was loaded; the source runs, tailing from the end.
      expect((await app.ipc<{ log_count: number }>('get_tab_stats', { tabId: id })).log_count).toBe(0);
      await page.evaluate((tabId) => window.__brindlexPage.openTabSettings(tabId, 'sources'), id);
      const row = page.getByTestId('source-row').filter({ has: page.getByTestId('initial-load-skipped') });
      await row.getByText(text).waitFor({ timeout: 10_000 });
      await row.getByRole('button', { name: 'Import newest 105 MB' }).waitFor();
      if (process.env.BRINDLEX_SHOTS) {
        await page.waitForTimeout(400);
        await page.screenshot({ path: `${process.env.BRINDLEX_SHOTS}/over-limit-row-light.png` });
        await page.emulateMedia({ colorScheme: 'dark' });
        await page.waitForTimeout(400);
        await page.screenshot({ path: `${process.env.BRINDLEX_SHOTS}/over-limit-row-dark.png` });
        await page.emulateMedia({ colorScheme: 'light' });
      }

      // The import button reads the whole file (the newest lines the tab
      // keeps): its toast shows above the open dialog, and neither the row
      // nor a toast says any longer that the content is not loaded.
      await page.getByTestId('source-row').first().getByRole('button', { name: 'Import current file content' }).click();
      const imported = await toastSeen(page, 'Imported 10,000 lines from huge.log');
      expect(imported).toMatchObject({ onTop: true, upper: true });
      expect(imported.rightGap).toBeLessThan(40);
      await screens(page, 'over-limit-imported', [
        [1400, 900],
        [1024, 700]
      ]);
      await waitUntil('the note gone', async () => (await page.getByTestId('initial-load-skipped').count()) === 0);
      expect(await page.locator('.toast-item').filter({ hasText: 'Existing content not loaded' }).count()).toBe(0);
      expect((await app.ipc<{ log_count: number }>('get_tab_stats', { tabId: id })).log_count).toBe(10_000);
    } finally {
      await page.close();
    }
  });

  it("tells of the file's rotation and truncation in the source's row and the status bar", async () => {
    const file = join(dir, 'service.log');
    writeFileSync(file, 'first line\n');
    const page = await browser.open(app.url);
    try {
      await page.setViewportSize({ width: 1400, height: 900 });
      await page.getByRole('tab', { name: 'Other' }).waitFor({ timeout: 20_000 });
      await openFromDialog(page, 'Service', file, 1000);
      const id = await page.evaluate(() => window.__brindlexPage.tabs.activeTabId as string);
      const count = async () => (await app.ipc<{ log_count: number }>('get_tab_stats', { tabId: id })).log_count;
      await waitUntil('the first line', async () => (await count()) === 1, 10_000);
      // Rotated as logrotate's create does it, then written on; then truncated.
      renameSync(file, `${file}.1`);
      writeFileSync(file, 'second line\n');
      await waitUntil('the new file read', async () => (await count()) === 2, 10_000);
      truncateSync(file, 0);
      appendFileSync(file, 'third line\n');
      await waitUntil('the truncated file read again', async () => (await count()) === 3, 10_000);

      await page.getByRole('button', { name: 'Tab log sources: 1/1' }).click();
      const events = page.getByTestId('status-source-events');
      await events.filter({ hasText: 'Rotated once, truncated once' }).waitFor({ timeout: 10_000 });
      await shots(page, 'file-events-status');
      await page.keyboard.press('Escape');

      await page.evaluate((tabId) => window.__brindlexPage.openTabSettings(tabId, 'sources'), id);
      const row = page.getByTestId('source-row');
      await row.getByTestId('file-rotated').filter({ hasText: /^Rotated once, last at \d{4}-\d\d-\d\d \d\d:\d\d:\d\d: the new file is read from its start$/ }).waitFor({ timeout: 10_000 });
      await row.getByTestId('file-truncated').filter({ hasText: /^Truncated once, last at .*: read again from its start$/ }).waitFor();
      expect(await row.getByTestId('file-compressed').count()).toBe(0);
      await shots(page, 'file-events-row');
    } finally {
      await page.close();
    }
  });

  it('does not read a compressed file, and says which compression it is', async () => {
    const file = join(dir, 'dpkg.log.1.gz');
    writeFileSync(file, gzipSync(Buffer.from('2024-01-15 10:00:00 status installed libc6\n'.repeat(200))));
    const page = await browser.open(app.url);
    try {
      await page.setViewportSize({ width: 1400, height: 900 });
      await page.getByRole('tab', { name: 'Other' }).waitFor({ timeout: 20_000 });
      await openFromDialog(page, 'Packed', file, 1000);
      const id = await page.evaluate(() => window.__brindlexPage.tabs.activeTabId as string);
      await page.getByRole('button', { name: 'Tab log sources: 1/1' }).click();
      await page.getByTestId('status-source-compressed').filter({ hasText: 'gzip-compressed: not read' }).waitFor({ timeout: 10_000 });
      await shots(page, 'file-compressed-status');
      await page.keyboard.press('Escape');
      // Nothing of it was read, nor of what it grows by.
      appendFileSync(file, 'appended text line\n');
      await page.waitForTimeout(500);
      expect((await app.ipc<{ log_count: number }>('get_tab_stats', { tabId: id })).log_count).toBe(0);
      await page.evaluate((tabId) => window.__brindlexPage.openTabSettings(tabId, 'sources'), id);
      const text = 'dpkg.log.1.gz is gzip-compressed: it is not read. Only plain-text files are read; point the source at the uncompressed log.';
      await page.getByTestId('source-row').getByTestId('file-compressed').filter({ hasText: text }).waitFor({ timeout: 10_000 });
      await shots(page, 'file-compressed-row');
    } finally {
      await page.close();
    }
  });
});
