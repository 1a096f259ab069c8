// The pipeline configuration window in Chromium against the headless
// program: start-up and its failure, saves that reach the tabs, the batched
// pattern tests, store failures, import, Fetch Unparsed, deletes and the
// keyboard. One program and one browser for the file.
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { mkdirSync, mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import type { Page, Request } from 'playwright-core';
import { openBrowser, startApp, waitUntil, type Browser, type RunningApp } from './harness';

const SHOTS = process.env.BRINDLEX_SHOTS;
const CLOSE = 'plugin%3Awindow%7Cclose';

interface Processor {
  id: string;
  name: string;
  additional_patterns?: { name: string; pattern: string }[];
  description?: string | null;
}
interface Pipeline {
  id: string;
  name: string;
}

describe('pipeline configuration window', () => {
  let app: RunningApp;
  let browser: Browser;
  let configUrl: string;
  let files: string;
  let importPath: string;
  let main: Page;

  beforeAll(async () => {
    files = mkdtempSync(join(tmpdir(), 'brindlex-pipecfg-'));
    importPath = join(files, 'numbers.processor.json');
    app = await startApp({ env: { BRINDLEX_DIALOG_ANSWERS: JSON.stringify([importPath]) } });
    browser = await openBrowser();
    main = await browser.open(app.url);
    await main.waitForFunction(() => '__brindlexPage' in globalThis);
    configUrl = await app.openWindow('pipeline-config', '/pipeline-config');
  });
  afterAll(async () => {
    await browser?.close();
    await app?.stop();
    app?.remove();
    if (files) rmSync(files, { recursive: true, force: true });
  });

  // The window's page at its route with `query`; its close requests are
  // answered here (the window stays for the next case) and counted.
  async function openConfig(query: Record<string, string> = {}, options: { colorScheme?: 'light' | 'dark'; before?: (p: Page) => Promise<void> } = {}) {
    const u = new URL(configUrl);
    u.search = new URLSearchParams(query).toString();
    const page = await browser.context.newPage();
    page.on('pageerror', (e) => console.error('page error:', e.message));
    await page.setViewportSize({ width: 1400, height: 900 });
    await page.emulateMedia({ colorScheme: options.colorScheme ?? 'light' });
    const closes: string[] = [];
    await page.route((url) => url.pathname.endsWith(`/ipc/${CLOSE}`), (route) => {
      closes.push(route.request().url());
      return route.fulfill({ status: 200, contentType: 'application/json', body: 'null' });
    });
    await options.before?.(page);
    await page.goto(u.toString());
    await page.waitForSelector('html[data-ready]');
    return { page, closes };
  }

  // Runs `body` on a fresh page of the window and closes the page after (an
  // open page keeps its event stream, and Chromium allows six a host).
  async function withConfig(
    query: Record<string, string>,
    body: (page: Page, closes: string[]) => Promise<void>,
    options: { before?: (p: Page) => Promise<void> } = {}
  ) {
    const { page, closes } = await openConfig(query, options);
    try {
      await body(page, closes);
    } finally {
      await page.close();
    }
  }

  async function ready(page: Page) {
    await page.getByRole('heading', { name: 'Test Results' }).waitFor({ timeout: 20_000 });
  }

  async function shot(page: Page, name: string) {
    if (!SHOTS) return;
    await page.waitForTimeout(350);
    await page.screenshot({ path: `${SHOTS}/${name}-light.png` });
    await page.emulateMedia({ colorScheme: 'dark' });
    await page.waitForTimeout(400);
    await page.screenshot({ path: `${SHOTS}/${name}-dark.png` });
    await page.emulateMedia({ colorScheme: 'light' });
  }

  const row = (page: Page, name: string) => page.getByTestId('list-row').filter({ hasText: name }).first();
  const toast = (page: Page, text: string | RegExp) => page.locator('[role="alert"], [role="status"]').filter({ hasText: text }).first();

  async function saveProcessor(request: Record<string, unknown>): Promise<Processor> {
    return app.ipc<Processor>('save_processor', { request });
  }

  // The fields of each stored entry of a tab.
  async function tabLogs(tabId: string): Promise<Record<string, unknown>[]> {
    const logs = await app.ipc<Record<string, { fields?: Record<string, unknown>; value?: Record<string, unknown> }>[]>('get_tab_logs', { tabId });
    return logs.map((l) => l.Structured?.fields ?? l.Json?.value ?? {});
  }

  function feedFile(name: string, lines: string[]): string {
    const path = join(files, name);
    writeFileSync(path, lines.join('\n') + '\n');
    return path;
  }

  // A tab of the main window with `pipeline`, fed `lines`.
  async function tabWith(name: string, pipeline: { id: string; name: string; steps: unknown[] } | null, lines: string[]): Promise<string> {
    const id = await main.evaluate(
      async ([tabName, p]) => {
        const page = (globalThis as unknown as { __brindlexPage: { tabs: { createTab(o: { name: string }): Promise<{ id: string }>; updateTab(id: string, patch: object): void } } }).__brindlexPage;
        const record = await page.tabs.createTab({ name: tabName as string });
        if (p) page.tabs.updateTab(record.id, { pipelineId: (p as { id: string }).id, pipeline: p });
        return record.id;
      },
      [name, pipeline] as const
    );
    if (pipeline) await app.ipc('set_tab_pipeline', { tabId: id, pipeline });
    await app.ipc('import_file_content', { tabId: id, path: feedFile(`${name}.log`, lines) });
    await waitUntil(`the lines of ${name}`, async () => (await tabLogs(id)).length === lines.length);
    return id;
  }

  it('opens as a second window: lists, placeholder and keyboard', async () => {
    await withConfig({}, async (page) => {
      await ready(page);
      expect(await page.getByRole('heading', { level: 1 }).textContent()).toBe('Pipeline Configuration');
      await page.getByText('Select a pipeline to edit').waitFor();
      await page.getByTestId('list-footer').getByText('7 shown').waitFor();
      await shot(page, 'pipecfg-placeholder');

      // the three tabs by arrow keys
      await page.getByRole('tab', { name: 'Pipelines' }).focus();
      await page.keyboard.press('ArrowRight');
      expect(await page.evaluate(() => document.activeElement?.textContent)).toBe('Processors');
      await page.getByRole('heading', { name: 'Processors', exact: true }).waitFor();
      await page.keyboard.press('ArrowLeft');
      await page.getByRole('heading', { name: 'Pipelines', exact: true }).waitFor();

      // a row by Enter; a separator by arrow keys
      await row(page, 'Docker').focus();
      await page.keyboard.press('Enter');
      await page.getByTestId('editor-title').getByText('View Pipeline: Docker').waitFor();
      const separator = page.getByRole('separator', { name: 'Resize the list column' });
      await separator.focus();
      await page.keyboard.press('ArrowRight');
      await page.keyboard.press('ArrowRight');
      expect(await separator.getAttribute('aria-valuenow')).toBe('360');
      // a built-in pipeline is read-only
      expect(await page.getByRole('button', { name: 'Add Step' }).count()).toBe(0);
      expect(await page.getByTestId('save-button').count()).toBe(0);
      expect(await page.getByLabel('Pipeline Name').isDisabled()).toBe(true);
      await shot(page, 'pipecfg-builtin-pipeline');
    });
  });

  it('shows a spinner, then the failure view after 10 seconds', async () => {
    const held: (() => void)[] = [];
    const holdLists = async (p: Page) => {
      await p.clock.install();
      await p.route(
        (url) => url.pathname.endsWith('/ipc/list_pipelines'),
        (route) => new Promise<void>((resolve) => held.push(resolve)).then(() => route.abort())
      );
    };
    await withConfig(
      {},
      async (page, closes) => {
        await page.getByTestId('config-loading').waitFor();
        await waitUntil('the held list call', () => held.length > 0);
        await page.clock.runFor(10_000);
        await page.getByRole('heading', { name: 'Failed to initialize' }).waitFor();
        await page.getByText('Initialization timeout after 10 seconds').waitFor();
        await shot(page, 'pipecfg-failed');
        await page.getByRole('button', { name: 'Close Window', exact: true }).click();
        await waitUntil('the close request', () => closes.length === 1);
        for (const h of held) h();
      },
      { before: holdLists }
    );
  });

  it('saves a new pipeline: toast, listed and selected', async () => {
    await withConfig({}, async (page) => {
      await ready(page);
      await page.getByRole('button', { name: 'New', exact: true }).click();
      await page.getByTestId('editor-title').getByText('Create Pipeline').waitFor();
      await page.getByLabel('Pipeline Name').fill('Fresh Pipeline');
      await page.getByRole('button', { name: 'Add Step' }).click();
      expect(await page.getByTestId('pipeline-step').count()).toBe(2);
      await page.getByTestId('save-button').click();
      await toast(page, 'Pipeline saved').waitFor();
      const listed = await app.ipc<(Pipeline & { steps: unknown[] })[]>('list_pipelines');
      const saved = listed.find((p) => p.name === 'Fresh Pipeline');
      expect(saved?.steps).toHaveLength(2);
      expect(await row(page, 'Fresh Pipeline').getAttribute('aria-pressed')).toBe('true');
      await page.getByTestId('editor-title').getByText('Edit Pipeline: Fresh Pipeline').waitFor();
      expect(await page.getByTestId('save-button').isDisabled()).toBe(true);
      await shot(page, 'pipecfg-custom-pipeline');

      // a step moves with Alt+Down on its handle
      await page.getByTestId('pipeline-step').nth(1).getByLabel('Processor of step 2').selectOption({ label: 'Logfmt' });
      await page.getByRole('button', { name: /Step 1: drag to reorder/ }).focus();
      await page.keyboard.press('Alt+ArrowDown');
      expect(await page.getByLabel('Processor of step 1').evaluate((s: HTMLSelectElement) => s.selectedOptions[0].textContent)).toBe('Logfmt');

      // choosing another pipeline asks first
      const json = row(page, 'JSON');
      await json.focus();
      await page.keyboard.press('Enter');
      const question = page.getByRole('dialog');
      await question.getByText('You have unsaved changes. Discard them?').waitFor();
      await shot(page, 'pipecfg-discard');
      await page.keyboard.press('Escape');
      await question.waitFor({ state: 'detached' });
      await waitUntil('the focus back on the row', () => json.evaluate((r) => r === document.activeElement));
      await page.getByTestId('editor-title').getByText('Edit Pipeline: Fresh Pipeline').waitFor();
    });
  });

  it('a tab re-parses after an edit of its processor and after a save of its pipeline', async () => {
    const words = await saveProcessor({ name: 'Words', type: 'grok', pattern: '%{WORD:first} %{GREEDYDATA:rest}' });
    const pipeline = await app.ipc<Pipeline & { steps: unknown[] }>('save_pipeline_template', {
      request: { name: 'Words Pipeline', steps: [{ processorId: words.id, stopOnSuccess: true }] }
    });
    const tabId = await tabWith('Words Tab', { id: pipeline.id, name: pipeline.name, steps: pipeline.steps }, ['hello big world']);
    expect((await tabLogs(tabId))[0]).toMatchObject({ first: 'hello', rest: 'big world' });

    await withConfig({ tabId }, async (page) => {
      await ready(page);
      await page.getByRole('tab', { name: 'Processors' }).click();
      await row(page, 'Words').click();
      const pattern = page.getByLabel('Grok Pattern', { exact: true });
      await pattern.fill('%{WORD:w1} %{WORD:w2} %{WORD:w3}');
      await page.getByTestId('save-button').click();
      await toast(page, 'Processor updated').waitFor();
      await waitUntil('the tab parsed with the new pattern', async () => (await tabLogs(tabId))[0]?.w3 === 'world');
      await shot(page, 'pipecfg-custom-processor');

      await page.getByRole('tab', { name: 'Pipelines' }).click();
      await row(page, 'Words Pipeline').click();
      await page.getByLabel('Processor of step 1').selectOption({ label: 'Logfmt' });
      await page.getByTestId('save-button').click();
      await toast(page, 'Pipeline saved').waitFor();
      await waitUntil('the tab parsed with the saved pipeline', async () => (await tabLogs(tabId))[0]?.world === true);
    });
  });

  it('a 500-line input is one test call; an indented line keeps its blanks in it', async () => {
    await saveProcessor({ name: 'Stack Frames', type: 'grok', pattern: '^\\s+at %{GREEDYDATA:frame}' });
    await withConfig({}, async (page) => {
      await ready(page);
      await page.getByRole('tab', { name: 'Processors' }).click();
      await row(page, 'Stack Frames').click();
      const tests: Request[] = [];
      page.on('request', (r) => {
        if (/\/ipc\/test_processor_(config|pattern)$/.test(new URL(r.url()).pathname)) tests.push(r);
      });
      const input = page.getByRole('textbox', { name: 'Test Input', exact: true });
      await input.fill(Array.from({ length: 500 }, (_, i) => `line ${i} at nothing`).join('\n'));
      await page.getByTestId('results-footer').getByText('500 entries').waitFor();
      expect(tests.map((r) => new URL(r.url()).pathname.split('/').pop())).toEqual(['test_processor_config']);

      tests.length = 0;
      await input.fill('java.lang.IllegalStateException: boom\n    at com.example.Shop.checkout(Shop.java:42)');
      await page.getByTestId('results-footer').getByText('1/2 matched').waitFor();
      const cards = page.getByTestId('result-card');
      expect(await cards.nth(0).getAttribute('data-matched')).toBe('false');
      expect(await cards.nth(1).getAttribute('data-matched')).toBe('true');
      expect(await cards.nth(1).textContent()).toContain('com.example.Shop.checkout(Shop.java:42)');
      expect(tests.map((r) => new URL(r.url()).pathname.split('/').pop())).toEqual(['test_processor_config']);
    });
  });

  it('a failed save toasts the store\'s text and the rows stay', async () => {
    await saveProcessor({ name: 'Fragile', type: 'regex', pattern: '(?<a>\\w+)' });
    const tmp = join(app.home, '.local', 'share', 'corvath', 'brindlex', 'data', 'processors', 'processors.tmp');
    await withConfig({}, async (page) => {
      await ready(page);
      await page.getByRole('tab', { name: 'Processors' }).click();
      await row(page, 'Fragile').click();
      const before = await page.getByTestId('list-row').count();
      mkdirSync(tmp, { recursive: true });
      try {
        await page.getByLabel('Description').fill('changed');
        await page.getByTestId('save-button').click();
        await toast(page, /Failed to create temporary file at /).waitFor();
        expect(await page.getByTestId('list-row').count()).toBe(before);
        expect(await page.getByTestId('list-error').count()).toBe(0);
      } finally {
        rmSync(tmp, { recursive: true, force: true });
      }
    });
  });

  it('an imported grok processor keeps its own patterns through an edit', async () => {
    const made = await saveProcessor({
      name: 'Numbers',
      type: 'grok',
      pattern: '%{MYNUM:n}',
      additional_patterns: [{ name: 'MYNUM', pattern: '\\d+' }]
    });
    await app.ipc('cmd_export_processor_to_file', { id: made.id, filePath: importPath });
    await app.ipc('delete_processor', { id: made.id });

    await withConfig({}, async (page) => {
      await ready(page);
      await page.getByRole('button', { name: 'Import' }).click();
      await toast(page, 'Created 1 item').waitFor();
      await page.getByRole('tab', { name: 'Processors' }).click();
      await row(page, 'Numbers').click();
      await page.getByRole('textbox', { name: 'Test Input', exact: true }).fill('abc 42');
      await page.getByTestId('results-footer').getByText('1/1 matched').waitFor();
      await page.getByLabel('Description').fill('edited after import');
      await page.getByTestId('save-button').click();
      await toast(page, 'Processor updated').waitFor();
      const stored = (await app.ipc<Processor[]>('list_processors')).find((p) => p.name === 'Numbers');
      expect(stored?.description).toBe('edited after import');
      expect(stored?.additional_patterns).toEqual([{ name: 'MYNUM', pattern: '\\d+' }]);
    });
  });

  it('fetches the unparsed lines of a tab without pipeline', async () => {
    const tabId = crypto.randomUUID();
    await app.ipc('create_tab', { tabId, name: 'Raw', maxLogs: 1000 });
    // Left unparsed: the processors saved above would be detected from the
    // import's first lines. Without detection the samples are the store's
    // unparsed entries, newest first.
    await app.ipc('set_auto_detect_enabled', { tabId, enabled: false });
    await app.ipc('import_file_content', { tabId, path: feedFile('raw.log', ['plain one', 'plain two']) });
    await waitUntil('the raw lines', async () => (await tabLogs(tabId)).length === 2);
    await withConfig({ tabId }, async (page) => {
      await ready(page);
      await row(page, 'JSON').click();
      await page.getByRole('button', { name: 'Fetch Unparsed' }).click();
      await toast(page, 'Fetched 2 unparsed log samples').waitFor();
      expect(await page.getByRole('textbox', { name: 'Test Input', exact: true }).inputValue()).toBe('plain two\nplain one');
      await page.getByTestId('results-footer').getByText('0/2 matched').waitFor();
      // the traces of an entry open by Enter
      await page.getByTestId('result-card').first().getByRole('button', { name: /Entry 1/ }).focus();
      await page.keyboard.press('Enter');
      await page.getByTestId('step-trace').first().waitFor();
      await shot(page, 'pipecfg-traces');
    });
  });

  it('deletes: a pipeline tabs use asks first, one no tab uses takes two clicks', async () => {
    const used = await app.ipc<Pipeline & { steps: unknown[] }>('save_pipeline_template', {
      request: { name: 'Shared Pipeline', steps: [{ processorId: '00000000-0000-0000-0000-000000000001', stopOnSuccess: true }] }
    });
    const p = { id: used.id, name: used.name, steps: used.steps };
    await tabWith('Left Tab', p, ['{}']);
    await tabWith('Right Tab', p, ['{}']);
    await app.ipc('save_pipeline_template', { request: { name: 'Lonely Pipeline', steps: [] } });

    await withConfig({}, async (page) => {
      await ready(page);
      const del = row(page, 'Shared Pipeline').getByRole('button', { name: 'Delete Shared Pipeline' });
      await del.click();
      const dialog = page.getByRole('dialog');
      await dialog.getByRole('heading', { name: 'Delete Pipeline?' }).waitFor();
      expect(await dialog.getByTestId('delete-warning').textContent()).toContain('Shared Pipeline is used by 2 tabs. Deleting it may cause errors.');
      expect(await dialog.locator('li').allTextContents()).toEqual(['Left Tab', 'Right Tab']);
      await dialog.getByRole('button', { name: 'Force Delete' }).waitFor();
      await shot(page, 'pipecfg-delete');
      await page.keyboard.press('Escape');
      await dialog.waitFor({ state: 'detached' });
      await waitUntil('the focus back on the delete button', () => del.evaluate((b) => b === document.activeElement));

      const lonely = row(page, 'Lonely Pipeline');
      await lonely.getByRole('button', { name: 'Delete Lonely Pipeline' }).click();
      const armed = lonely.getByRole('button', { name: 'Click again to delete Lonely Pipeline' });
      expect(await armed.getAttribute('title')).toBe('Click again to confirm');
      await armed.click();
      await lonely.waitFor({ state: 'detached' });
      expect((await app.ipc<Pipeline[]>('list_pipelines')).some((x) => x.name === 'Lonely Pipeline')).toBe(false);
    });
  });

  it('Escape in the expanded editor only collapses it; Ctrl+W closes the window', async () => {
    await withConfig({}, async (page, closes) => {
      await ready(page);
      await page.getByRole('tab', { name: 'Processors' }).click();
      await row(page, 'Stack Frames').click();
      await page.getByTestId('processor-editor').getByRole('button', { name: 'Expand to fullscreen' }).first().click();
      const expanded = page.getByRole('dialog', { name: 'Expanded Editor' });
      await expanded.waitFor();
      await shot(page, 'pipecfg-expanded');
      await page.keyboard.press('Escape');
      await expanded.waitFor({ state: 'detached' });
      expect(await page.getByTestId('processor-editor').count()).toBe(1);
      await page.keyboard.press('Escape');
      await page.getByTestId('processor-editor').waitFor({ state: 'detached' });

      // a new processor, then a built-in one, read-only
      await page.getByRole('button', { name: 'New', exact: true }).click();
      await page.getByTestId('editor-title').getByText('Create Processor').waitFor();
      await shot(page, 'pipecfg-new-processor');
      await row(page, 'JSON').click();
      await page.getByTestId('editor-title').getByText('View Processor: JSON').waitFor();
      await shot(page, 'pipecfg-builtin-processor');
      await page.keyboard.press('Control+w');
      await waitUntil('the close request', () => closes.length === 1);
    });
  });
});
