import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { createServer, type Server } from 'node:net';
import { appendFileSync, mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import type { Page } from 'playwright-core';
import { addHarness, feedTcp as feed, freePort, openBrowser, startApp, startAppAndBrowser, stopAppAndBrowser, waitUntil, type Browser, type RunningApp } from './harness';

// A listener held open by "another program" (this test process).
function holdPort(): Promise<{ server: Server; port: number }> {
  return new Promise((resolve, reject) => {
    const server = createServer();
    server.once('error', reject);
    server.listen(0, '127.0.0.1', () => resolve({ server, port: (server.address() as { port: number }).port }));
  });
}

interface BackendTab {
  id: string;
  name: string;
  sources?: { type?: string; port?: number; path?: string; status?: unknown }[];
}

async function tabByName(app: RunningApp, name: string): Promise<BackendTab | undefined> {
  const all = await app.ipc<BackendTab[]>('get_all_tab_sources');
  return all.find((t) => t.name === name);
}

async function storedCount(app: RunningApp, tabId: string): Promise<number> {
  const stats = await app.ipc<{ log_count: number }>('get_tab_stats', { tabId });
  return stats.log_count;
}

// Fills the new-tab dialog: a name, then one source added through `addSource`.
async function createThroughDialog(page: Page, name: string, addSource: () => Promise<void>, pipeline?: string) {
  await page.getByRole('heading', { name: 'Create New Tab' }).waitFor({ timeout: 20_000 });
  await addSource();
  await page.getByRole('button', { name: 'Confirm changes' }).click();
  await page.getByTestId('source-row').first().waitFor();
  await page.getByPlaceholder('New Tab').fill(name);
  if (pipeline) await page.getByLabel('Parse Pipeline').selectOption({ label: pipeline });
  await page.getByRole('button', { name: 'Create Tab' }).click();
  await page.getByRole('heading', { name: 'Create New Tab' }).waitFor({ state: 'detached' });
  await page.getByRole('tab', { name }).waitFor();
}

function tcpSource(page: Page, port: number) {
  return async () => {
    await page.getByRole('button', { name: 'TCP', exact: true }).click();
    await page.getByLabel('Port', { exact: true }).fill(String(port));
  };
}

// Tabs made straight through the page's store (quicker than the dialog where
// the dialog is not what a case is about).
async function createTabs(page: Page, names: string[]) {
  await page.evaluate(async (list) => {
    const p = (globalThis as unknown as { __brindlexPage: { tabs: { createTab(o: { name: string }): Promise<unknown> } } })
      .__brindlexPage;
    for (const name of list) await p.tabs.createTab({ name });
  }, names);
}

async function closeFromTabBar(page: Page, name: string) {
  const wrapper = page.locator('[data-tab-wrapper]').filter({ has: page.getByRole('tab', { name, exact: true }) });
  await wrapper.getByRole('button', { name: 'Close tab' }).click();
  await page.getByRole('dialog').getByRole('button', { name: 'Close Tab' }).click();
  await page.getByRole('tab', { name, exact: true }).waitFor({ state: 'detached' });
}

describe('main window', () => {
  let app: RunningApp;
  let browser: Browser;

  beforeAll(async () => {
    ({ app, browser } = await startAppAndBrowser());
  });
  afterAll(() => stopAppAndBrowser({ app, browser }));

  it('opens "Create New Tab" on a first start and shows fed lines on the tab badge', async () => {
    const page = await browser.open(app.url);
    await page.getByRole('heading', { name: 'Create New Tab' }).waitFor({ timeout: 20_000 });
    const port = await freePort();
    await page.getByRole('button', { name: 'TCP', exact: true }).click();
    const portField = page.getByLabel('Port', { exact: true });
    await portField.fill(String(port));
    await page.getByRole('button', { name: 'Confirm changes' }).click();
    await page.getByTestId('source-row').waitFor();
    await page.getByPlaceholder('New Tab').fill('Feed');
    if (process.env.BRINDLEX_SHOTS) {
      await page.waitForTimeout(400);
      await page.screenshot({ path: `${process.env.BRINDLEX_SHOTS}/new-tab-light.png` });
    }
    await page.getByRole('button', { name: 'Create Tab' }).click();
    await page.getByRole('tab', { name: /Feed/ }).waitFor();
    await waitUntil('the listener', async () => {
      const sources = await app.ipc<{ tabId?: string; sources?: { port?: number; status?: unknown }[] }[]>('get_all_tab_sources');
      return sources.some((t) => (t.sources ?? []).some((s) => s.port === port));
    });
    await feed(port, Array.from({ length: 5 }, (_, i) => JSON.stringify({ level: i === 4 ? 'warn' : 'info', msg: `line ${i}` })));
    await page.getByTestId('tab-count').filter({ hasText: '5' }).waitFor({ timeout: 20_000 });
    expect(await page.getByTestId('log-row').count()).toBe(5);
    // The tab was empty when it was created: its fields reach the query
    // bar with the next aggregation, on this page, without a reload.
    const box = page.getByRole('combobox', { name: 'Query' });
    const list = page.getByRole('listbox', { name: 'Suggestions' });
    await waitUntil('the field offered', async () => {
      await box.fill('');
      await box.pressSequentially('lev');
      return list
        .getByRole('option', { name: /^level/ })
        .waitFor({ timeout: 1000 })
        .then(
          () => true,
          () => false
        );
    }, 15_000);
    // The five lines may reach the tab in more than one batch: the counts
    // of a later batch come with the next aggregation.
    let offered: string[] = [];
    await waitUntil('the values of every line offered', async () => {
      await box.fill('');
      await box.pressSequentially('level=');
      await list.getByRole('option', { name: /^info/ }).waitFor();
      offered = (await list.getByRole('option').allTextContents()).map((t) => t.replace(/\s+/g, ' ').trim());
      return offered.join() === 'info 4 occurrences,warn 1 occurrence';
    }, 15_000).catch(() => {});
    expect(offered).toEqual(['info 4 occurrences', 'warn 1 occurrence']);
    if (process.env.BRINDLEX_SHOTS) {
      await page.screenshot({ path: `${process.env.BRINDLEX_SHOTS}/query-light.png` });
      await page.emulateMedia({ colorScheme: 'dark' });
      // (colours fade over; the picture waits for them, no test does)
      await page.waitForTimeout(400);
      await page.screenshot({ path: `${process.env.BRINDLEX_SHOTS}/query-dark.png` });
      await page.emulateMedia({ colorScheme: 'light' });
    }
    // Enter takes the highlighted value and runs the query it completes.
    await box.press('Enter');
    await waitUntil('the query sent', async () => (await box.inputValue()) === 'level="info"');
    await waitUntil('four matching rows', async () => (await page.getByTestId('log-row').count()) === 4);
    await box.fill('');
    await box.press('Enter');
    await waitUntil('all rows again', async () => (await page.getByTestId('log-row').count()) === 5);
    if (process.env.BRINDLEX_SHOTS) {
      await page.screenshot({ path: `${process.env.BRINDLEX_SHOTS}/main-light.png` });
      await page.emulateMedia({ colorScheme: 'dark' });
      await page.waitForTimeout(400);
      await page.screenshot({ path: `${process.env.BRINDLEX_SHOTS}/main-dark.png` });
    }
  });

  it('filters the shown tab with a submitted query', async () => {
    const page = await browser.open(app.url);
    try {
      await page.getByRole('tab', { name: 'Feed' }).click();
      await waitUntil('the five rows', async () => (await page.locator('[data-log-id]').count()) === 5);
      const box = page.getByRole('combobox', { name: 'Query' });
      await box.fill('"line 3"');
      await box.press('Enter');
      await waitUntil('one matching row', async () => (await page.locator('[data-log-id]').count()) === 1);
      expect(await page.locator('[data-log-id]').first().textContent()).toContain('line 3');
      await box.fill('');
      await box.press('Enter');
      await waitUntil('all rows again', async () => (await page.locator('[data-log-id]').count()) === 5);
    } finally {
      await page.close();
    }
  });

  it('refuses a port another program holds', async () => {
    const page = await browser.open(app.url);
    await page.getByRole('tab').first().waitFor();
    await page.getByRole('button', { name: 'New tab' }).click();
    await page.getByRole('heading', { name: 'Create New Tab' }).waitFor();
    const held = await holdPort();
    try {
      await page.getByRole('button', { name: 'TCP', exact: true }).click();
      await page.getByLabel('Port', { exact: true }).fill(String(held.port));
      await page.getByRole('alert').filter({ hasText: `Port ${held.port} is already in use by another application` }).waitFor();
      expect(await page.getByRole('button', { name: 'Confirm changes' }).isDisabled()).toBe(true);
      expect(await page.getByRole('button', { name: 'Create Tab' }).isDisabled()).toBe(true);
      if (process.env.BRINDLEX_SHOTS) await page.screenshot({ path: `${process.env.BRINDLEX_SHOTS}/port-refused-light.png` });
    } finally {
      held.server.close();
      await page.close();
    }
  });

  it('stores each line of a file loaded on creation once', async () => {
    const dir = mkdtempSync(join(tmpdir(), 'brindlex-e2e-file-'));
    const file = join(dir, 'three.log');
    writeFileSync(file, 'first line\nsecond line\nthird line\n');
    const page = await browser.open(app.url);
    try {
      await page.getByRole('tab').first().waitFor();
      await page.getByRole('button', { name: 'New tab' }).click();
      await createThroughDialog(page, 'Loaded', async () => {
        await page.getByRole('button', { name: 'File', exact: true }).click();
        await page.getByLabel('File path').fill(file);
        expect(await page.getByLabel('Load existing content').isChecked()).toBe(true);
      });
      const tab = await waitUntil('the file tab', async () => (await tabByName(app, 'Loaded')) !== undefined).then(() =>
        tabByName(app, 'Loaded')
      );
      await waitUntil('three stored lines', async () => (await storedCount(app, tab!.id)) >= 3);
      // A line appended later arrives through the tailer: had the content been
      // loaded twice, the count would be past 4 by then.
      appendFileSync(file, 'fourth line\n');
      await waitUntil('the appended line', async () => (await storedCount(app, tab!.id)) >= 4);
      expect(await storedCount(app, tab!.id)).toBe(4);
      await page.getByRole('tab', { name: 'Loaded' }).getByTestId('tab-count').filter({ hasText: '4' }).waitFor();
    } finally {
      await page.close();
      rmSync(dir, { recursive: true, force: true });
    }
  });

  it("edits a tab's saved source and imports a file row's content into the tab", async () => {
    const dir = mkdtempSync(join(tmpdir(), 'brindlex-e2e-import-'));
    const file = join(dir, 'app.log');
    writeFileSync(file, 'one\ntwo\nthree\n');
    const page = await browser.open(app.url);
    const held = await holdPort();
    try {
      await page.getByRole('tab').first().waitFor();
      await createTabs(page, ['Imports']);
      const tab = (await tabByName(app, 'Imports'))!;
      await addHarness(page);
      await page.evaluate(
        ([id, path]) =>
          (window as unknown as { harness: { mountSources(t: string, s: unknown[]): void } }).harness.mountSources(id, [
            { type: 'tcp', enabled: true, tcp: { port: 9000, bind_address: '127.0.0.1' } },
            { type: 'file', enabled: true, file: { path, loadExisting: false } }
          ]),
        [tab.id, file] as const
      );
      const fixture = page.getByTestId('sources-fixture');
      const rows = fixture.getByTestId('source-row');
      await rows.first().getByRole('button', { name: 'Edit source' }).click();
      // A port another program holds is refused for a saved row too.
      await rows.first().getByLabel('Port', { exact: true }).fill(String(held.port));
      await rows.first().getByRole('alert').filter({ hasText: `Port ${held.port} is already in use by another application` }).waitFor();
      if (process.env.BRINDLEX_SHOTS) {
        await page.screenshot({ path: `${process.env.BRINDLEX_SHOTS}/sources-edit-light.png` });
        await page.emulateMedia({ colorScheme: 'dark' });
        await page.waitForTimeout(400);
        await page.screenshot({ path: `${process.env.BRINDLEX_SHOTS}/sources-edit-dark.png` });
        await page.emulateMedia({ colorScheme: 'light' });
      }
      await rows.first().getByRole('button', { name: 'Cancel' }).click();
      await rows.nth(1).getByRole('button', { name: 'Import current file content' }).click();
      await waitUntil('the imported lines', async () => (await storedCount(app, tab.id)) === 3);
      const kept = await page.evaluate(() => (window as unknown as { fixtureSources: () => unknown[] }).fixtureSources());
      expect(kept).toEqual([
        { type: 'tcp', enabled: true, tcp: { port: 9000, bind_address: '127.0.0.1' } },
        { type: 'file', enabled: true, file: { path: file, loadExisting: false } }
      ]);
    } finally {
      held.server.close();
      await page.close();
      rmSync(dir, { recursive: true, force: true });
    }
  });

  it('keeps the ten most recently closed tabs and restores a clashing name as "Name (1)"', async () => {
    const page = await browser.open(app.url);
    try {
      await page.getByRole('tab').first().waitFor();
      const names = Array.from({ length: 11 }, (_, i) => `Closed ${i + 1}`);
      await createTabs(page, [...names, 'Closed 1b']);
      for (const name of names) await closeFromTabBar(page, name);
      const history = page.getByRole('button', { name: /Recently deleted tabs/ });
      expect(await history.getAttribute('title')).toBe('Recently deleted tabs (10)');
      await waitUntil('the history on disk', () => {
        // The write after the eleventh close, not an earlier one of ten.
        const stored = app.settingsOnDisk()['brindlex_deleted_tabs'] as { tab?: { name?: string } }[] | undefined;
        return Array.isArray(stored) && stored.length === 10 && stored[0]?.tab?.name === 'Closed 11';
      });
      const stored = app.settingsOnDisk()['brindlex_deleted_tabs'] as { tab: { name: string } }[];
      // Newest first; the first one closed fell out.
      expect(stored.map((e) => e.tab.name)).toEqual([...names].reverse().slice(0, 10));

      // A new tab takes the name of a closed one; restoring that one renames it.
      await createTabs(page, ['Closed 11']);
      await history.click();
      const dialog = page.getByRole('dialog', { name: 'Recently Deleted Tabs' });
      await dialog.getByRole('listitem').first().getByRole('button', { name: 'restore' }).click();
      await page.getByRole('tab', { name: 'Closed 11 (1)', exact: true }).waitFor();
      await page.getByText('Restored tab: Closed 11 (1)').waitFor();
      expect((await app.ipc<BackendTab[]>('get_all_tab_sources')).map((t) => t.name)).toContain('Closed 11 (1)');
      expect(await history.getAttribute('title')).toBe('Recently deleted tabs (9)');
    } finally {
      await page.close();
    }
  });

  it('a restored tab listens on its port again, and a source that cannot start says why', async () => {
    const page = await browser.open(app.url);
    try {
      await page.getByRole('tab').first().waitFor();
      const port = await freePort();
      await page.evaluate(
        async ([p]) => {
          const pg = (globalThis as unknown as { __brindlexPage: { tabs: { createTab(o: unknown): Promise<{ id: string }> } } })
            .__brindlexPage;
          await pg.tabs.createTab({ name: 'Comes back', sources: [{ type: 'tcp', enabled: true, tcp: { port: p, bind_address: '127.0.0.1' } }] });
        },
        [port] as const
      );
      await closeFromTabBar(page, 'Comes back');
      await page.getByRole('button', { name: /Recently deleted tabs/ }).click();
      const dialog = page.getByRole('dialog', { name: 'Recently Deleted Tabs' });
      await dialog.getByRole('listitem').first().getByRole('button', { name: 'restore' }).click();
      await page.getByRole('tab', { name: 'Comes back', exact: true }).waitFor();
      await waitUntil('the listener', async () => {
        const tab = await tabByName(app, 'Comes back');
        return (tab?.sources ?? []).some((s) => s.port === port);
      });
      await feed(port, ['{"level":"info","msg":"after the restore"}']);
      await page.getByTestId('log-row').filter({ hasText: 'after the restore' }).waitFor({ timeout: 20_000 });

      // Its port taken by another program meanwhile: the reason shows.
      const held = await holdPort();
      try {
        await page.evaluate(
          async ([p]) => {
            const pg = (globalThis as unknown as { __brindlexPage: { tabs: { createTab(o: unknown): Promise<{ id: string }> } } })
              .__brindlexPage;
            await pg.tabs.createTab({ name: 'Port taken', sources: [{ type: 'tcp', enabled: true, tcp: { port: p, bind_address: '127.0.0.1' } }] });
          },
          [held.port] as const
        );
        await closeFromTabBar(page, 'Port taken');
        await page.getByRole('button', { name: /Recently deleted tabs/ }).click();
        await dialog.getByRole('listitem').first().getByRole('button', { name: 'restore' }).click();
        await page.getByRole('tab', { name: 'Port taken', exact: true }).waitFor();
        await waitUntil('the reason on the record', () =>
          page.evaluate(() => {
            const pg = (globalThis as unknown as { __brindlexPage: { tabs: { activeTab: { sources: { error?: string }[] } | null } } }).__brindlexPage;
            return /in use|Address already|denied/i.test(pg.tabs.activeTab?.sources[0]?.error ?? '');
          })
        );
      } finally {
        held.server.close();
      }
    } finally {
      await page.close();
    }
  });

  it('sends a dragged tab order to the back end', async () => {
    const page = await browser.open(app.url);
    try {
      await page.getByRole('tab').first().waitFor();
      await createTabs(page, ['Drag A', 'Drag B', 'Drag C']);
      const ids = async () => {
        const order = await app.ipc<string[]>('list_tabs');
        const named = await app.ipc<BackendTab[]>('get_all_tab_sources');
        const byId = new Map(named.map((t) => [t.id, t.name]));
        return order.map((id) => byId.get(id)).filter((n) => n?.startsWith('Drag '));
      };
      await waitUntil('three tabs in the back end', async () => (await ids()).length === 3);
      expect(await ids()).toEqual(['Drag A', 'Drag B', 'Drag C']);
      // What the page holds: its tabs' order, and whether a tab is being
      // dragged or the bar still moves.
      const held = () =>
        page.evaluate(() => {
          const p = (globalThis as unknown as { __brindlexPage: { tabs: { map: Map<string, { name: string }> } } }).__brindlexPage;
          const bar = document.querySelector('[role="tablist"]')!;
          return {
            order: [...p.tabs.map.values()].map((t) => t.name).filter((n) => n.startsWith('Drag ')),
            busy: !!bar.querySelector('[data-dragging]') || bar.getAnimations({ subtree: true }).length > 0
          };
        });
      // A synthetic drag can be lost by a browser starved of time: one that
      // left the page's order as it was is tried again, a few times at most.
      // Each try starts with the bar at rest and is judged once the page
      // holds no drag.
      for (let attempt = 1; ; attempt++) {
        await waitUntil('the tab bar at rest', async () => !(await held()).busy);
        await page.getByRole('tab', { name: 'Drag C' }).dragTo(page.getByRole('tab', { name: 'Drag A' }));
        await waitUntil('the drag over', async () => !(await held()).busy);
        const { order } = await held();
        if (order[0] === 'Drag C') break;
        expect(order).toEqual(['Drag A', 'Drag B', 'Drag C']);
        if (attempt === 3) throw new Error('three drags were lost');
      }
      expect((await held()).order).toEqual(['Drag C', 'Drag A', 'Drag B']);
      // The back end gets the page's order.
      await waitUntil('the dragged order in the back end', async () => (await ids())[0] === 'Drag C');
      expect(await ids()).toEqual(['Drag C', 'Drag A', 'Drag B']);
      const shown = await page.getByRole('tab').allTextContents();
      expect(shown.filter((t) => t.includes('Drag ')).map((t) => t.match(/Drag [ABC]/)![0])).toEqual(['Drag C', 'Drag A', 'Drag B']);

      // The keyboard moves the focused tab, and it keeps the focus.
      await page.getByRole('tab', { name: 'Drag C' }).focus();
      await page.keyboard.press('Control+Shift+ArrowRight');
      await waitUntil('the moved order', async () => (await ids())[1] === 'Drag C');
      expect(await ids()).toEqual(['Drag A', 'Drag C', 'Drag B']);
      expect(await page.evaluate(() => document.activeElement?.textContent?.trim())).toBe('Drag C');
      await page.keyboard.press('ArrowRight');
      await page.keyboard.press('Enter');
      await page.getByRole('tab', { name: 'Drag B', selected: true }).waitFor();
    } finally {
      await page.close();
    }
  });
});

describe('main window across a restart', () => {
  it('brings the tab, its pipeline and its listener back with the same home', async () => {
    let app = await startApp();
    const browser = await openBrowser();
    try {
      let page = await browser.open(app.url);
      const port = await freePort();
      await createThroughDialog(page, 'Kept', tcpSource(page, port), 'JSON');
      await waitUntil('the tab on disk', () => {
        const stored = app.settingsOnDisk()['brindlex_tabs_state'] as { tabs?: [string, { name?: string; pipelineId?: string }][] };
        return (stored?.tabs ?? []).some(([, t]) => t.name === 'Kept' && !!t.pipelineId);
      });
      await page.close();
      await app.stop();

      app = await startApp({ home: app.home });
      page = await browser.open(app.url);
      await page.getByRole('tab', { name: 'Kept' }).waitFor();
      await waitUntil('the restored listener', async () =>
        ((await tabByName(app, 'Kept'))?.sources ?? []).some((s) => s.type === 'tcp' && s.port === port)
      );
      await feed(port, [JSON.stringify({ level: 'warn', msg: 'after restart' }), JSON.stringify({ level: 'info', msg: 'other' })]);
      const tab = (await tabByName(app, 'Kept'))!;
      await waitUntil('two stored lines', async () => (await storedCount(app, tab.id)) >= 2);
      // The restored JSON pipeline parsed the lines: a field query finds one.
      const window = await app.ipc<{ logs: unknown[] }>('query_logs_window', {
        tabId: tab.id,
        query: 'level="warn"',
        limit: 10
      });
      const items = window.logs;
      expect(items).toHaveLength(1);
      expect(items[0]).toMatchObject({ parsed_by_name: 'JSON', Structured: { fields: { msg: 'after restart' } } });
    } finally {
      await browser.close();
      await app.stop();
      app.remove();
    }
  });
});
