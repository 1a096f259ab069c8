// File sources that read nothing say why, and say it again after a restart:
// a compressed file, a directory, a file that is not there yet (waited for,
// and read once it appears) and one the program may not read (the program
// runs without the capabilities that let root read any file, so the
// permission holds when the tests run as root). Each tab's empty pane, its source's row in the tab
// settings and the status bar say so. The import button of a file source
// says in the open dialog how many lines it imported, or why it could not.

import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { chmodSync, mkdirSync, mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { gzipSync } from 'node:zlib';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import type { Page } from 'playwright-core';
import { openBrowser, schemeShots, startApp, waitUntil, type Browser, type RunningApp } from './harness';

async function openFromDialog(page: Page, name: string, path: string, loadExisting = true) {
  await page.getByRole('button', { name: 'New tab' }).click();
  await page.getByRole('heading', { name: 'Create New Tab' }).waitFor();
  await page.getByPlaceholder('New Tab').fill(name);
  await page.getByRole('button', { name: 'File', exact: true }).click();
  await page.getByLabel('File path').fill(path);
  if (!loadExisting) await page.getByLabel('Load existing content').uncheck();
  await page.getByRole('button', { name: 'Confirm changes' }).click();
  await page.getByTestId('source-row').first().waitFor();
  await page.getByRole('button', { name: 'Create Tab' }).click();
  await page.getByRole('heading', { name: 'Create New Tab' }).waitFor({ state: 'detached' });
}

// Whether `locator`'s element is what the user sees at its middle: inside
// the open dialog and under nothing else.
async function seenInDialog(page: Page, testId: string): Promise<boolean> {
  return page.evaluate((id) => {
    const el = document.querySelector(`dialog[open] [data-testid="${id}"]`);
    if (!el) return false;
    const b = el.getBoundingClientRect();
    const top = document.elementFromPoint(b.left + b.width / 2, b.top + b.height / 2);
    return b.width > 0 && b.height > 0 && !!top && el.contains(top);
  }, testId);
}

describe('file sources that are not read', () => {
  let dir: string;
  let home: string | undefined;
  let app: RunningApp | undefined;
  let browser: Browser;

  let packed: string, folder: string, later: string, locked: string, counted: string;
  const LINES = 8_276;
  // What each tab says, in its empty pane and its row.
  let cases: { tab: string; path: string; text: string; row: string }[];

  beforeAll(async () => {
    dir = mkdtempSync(join(tmpdir(), 'brindlex-e2e-not-read-'));
    packed = join(dir, 'app.log.2.gz');
    writeFileSync(packed, gzipSync(Buffer.from('2024-01-15 10:00:00 INFO started\n'.repeat(100))), { mode: 0o644 });
    folder = join(dir, 'folder');
    mkdirSync(folder, { mode: 0o755 });
    later = join(dir, 'later.log');
    locked = join(dir, 'locked.log');
    writeFileSync(locked, 'a secret line\n');
    chmodSync(locked, 0o000);
    counted = join(dir, 'counted.log');
    writeFileSync(counted, Array.from({ length: LINES }, (_, i) => `2024-01-15T10:00:00Z INFO request ${i} handled`).join('\n') + '\n', { mode: 0o644 });
    const gz = 'app.log.2.gz is gzip-compressed: it is not read. Only plain-text files are read; point the source at the uncompressed log.';
    cases = [
      { tab: 'Packed', path: packed, text: gz, row: gz },
      { tab: 'Folder', path: folder, text: `Not read: Failed to open file ${folder}: Is a directory`, row: `Not read: Failed to open file ${folder}: Is a directory` },
      { tab: 'Later', path: later, text: `File does not exist: ${later} — waiting for it`, row: `File does not exist: ${later} — waiting for it` },
      { tab: 'Locked', path: locked, text: `Not read: Failed to open file ${locked}: Permission denied`, row: `Not read: Failed to open file ${locked}: Permission denied` }
    ];
    const now = new Date().toISOString();
    const other = { id: 'other', name: 'Other', createdAt: now, sources: [], maxLogs: 1000, stats: { logCount: 0, memoryUsage: 0, lastActivity: now } };
    app = await startApp({ settings: { brindlex_tabs_state: { tabs: [['other', other]], activeTabId: 'other' } }, permissionsHold: true });
    home = app.home;
    browser = await openBrowser();
  });
  afterAll(async () => {
    await browser?.close();
    await app?.stop();
    if (home) rmSync(home, { recursive: true, force: true });
    if (dir) rmSync(dir, { recursive: true, force: true });
  });

  // The tab's empty pane, its status bar and its source's row say why.
  async function expectSaid(page: Page, c: (typeof cases)[number], shot?: string) {
    await page.getByRole('tab', { name: new RegExp(c.tab) }).click();
    const pane = page.locator('[data-log-list]');
    await pane.getByText(c.text, { exact: true }).waitFor({ timeout: 15_000 });
    expect(await page.getByText(/^Waiting for log lines/).count()).toBe(0);
    const sources = page.getByRole('button', { name: 'Tab log sources: 1/1, 1 not read' });
    await sources.waitFor({ timeout: 10_000 });
    if (shot) await schemeShots(page, `${shot}-tab`);
    await sources.click();
    const listed = page.getByTestId(c.tab === 'Packed' ? 'status-source-compressed' : 'status-source-not-read');
    await listed.waitFor();
    if (c.tab !== 'Packed') expect(await listed.textContent()).toContain(c.text);
    if (shot) await schemeShots(page, `${shot}-status`);
    await page.keyboard.press('Escape');
    const id = await page.evaluate(() => window.__brindlexPage.tabs.activeTabId as string);
    await page.evaluate((tabId) => window.__brindlexPage.openTabSettings(tabId, 'sources'), id);
    const row = page.getByRole('dialog').getByTestId('source-row');
    await row.getByTestId(c.tab === 'Packed' ? 'file-compressed' : 'source-not-read').filter({ hasText: c.row }).waitFor({ timeout: 10_000 });
    expect(await row.getByText('Lines written to this file from now on appear in the tab.').count()).toBe(0);
    if (shot) await schemeShots(page, `${shot}-row`);
    await page.keyboard.press('Escape');
    await page.getByRole('dialog').waitFor({ state: 'detached' });
  }

  it('says why each one reads nothing, in its pane, its row and the status bar', async () => {
    const page = await browser.open(app!.url);
    try {
      await page.setViewportSize({ width: 1400, height: 900 });
      await page.getByRole('tab', { name: 'Other' }).waitFor({ timeout: 20_000 });
      for (const c of cases) await openFromDialog(page, c.tab, c.path);
      for (const c of cases) await expectSaid(page, c, `not-read-${c.tab.toLowerCase()}`);
    } finally {
      await page.close();
    }
  });

  it('says so again after a restart, and reads the missing file once it is there', async () => {
    await app!.stop();
    app = await startApp({ home, permissionsHold: true });
    const page = await browser.open(app.url);
    try {
      await page.setViewportSize({ width: 1400, height: 900 });
      await page.getByRole('tab', { name: /Later/ }).waitFor({ timeout: 20_000 });
      for (const c of cases) await expectSaid(page, c);

      // The file that was waited for appears: its lines are read.
      writeFileSync(later, 'first line\nsecond line\n', { mode: 0o644 });
      await page.getByRole('tab', { name: /Later/ }).click();
      await page.getByRole('tab', { name: /Later/ }).getByTestId('tab-count').filter({ hasText: /^2$/ }).waitFor({ timeout: 15_000 });
      await page.getByRole('button', { name: 'Tab log sources: 1/1' }).waitFor({ timeout: 10_000 });
    } finally {
      await page.close();
    }
  });

  it('says in the open dialog how many lines the import brought, or why it could not', async () => {
    const page = await browser.open(app!.url);
    try {
      await page.setViewportSize({ width: 1400, height: 900 });
      await page.getByRole('tab', { name: 'Other' }).waitFor({ timeout: 20_000 });
      await openFromDialog(page, 'Counted', counted, false);
      for (const [tab, answer, role] of [
        ['Counted', `Imported ${LINES.toLocaleString('en-US')} lines from counted.log`, 'status'],
        ['Folder', `Failed to import file: Failed to read file '${folder}': Is a directory`, 'alert']
      ] as const) {
        await page.getByRole('tab', { name: new RegExp(tab) }).click();
        const id = await page.evaluate(() => window.__brindlexPage.tabs.activeTabId as string);
        await page.evaluate((tabId) => window.__brindlexPage.openTabSettings(tabId, 'sources'), id);
        const row = page.getByRole('dialog').getByTestId('source-row');
        await row.getByRole('button', { name: 'Import current file content' }).click();
        await row.getByRole(role).filter({ hasText: answer }).waitFor({ timeout: 30_000 });
        expect(await seenInDialog(page, 'import-answer')).toBe(true);
        await schemeShots(page, `import-answer-${tab.toLowerCase()}`);
        await page.keyboard.press('Escape');
        await page.getByRole('dialog').waitFor({ state: 'detached' });
      }
      const id = await page.evaluate(() => window.__brindlexPage.tabs.activeTabId as string);
      expect(id).toBeTruthy();
      await page.getByRole('tab', { name: /Counted/ }).getByTestId('tab-count').filter({ hasText: /^8,276$/ }).waitFor({ timeout: 30_000 });
    } finally {
      await page.close();
    }
  });
});
