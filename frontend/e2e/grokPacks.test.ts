// Grok packs, the grok aids and the tutorial in the pipeline configuration
// window, in Chromium against the headless program: packs created, updated,
// tested and deleted, the completion pop-up and the pattern browser by
// keyboard, the tutorial's samples and saved progress, and every reference
// name tried on the back end. One program and one browser for the file.
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import type { Page } from 'playwright-core';
import { screens as shot, startAppAndBrowser, stopAppAndBrowser, textContrast, waitUntil, type Browser, type RunningApp } from './harness';
import { GROK_REFERENCE } from '../src/lib/grok/reference';

describe('grok packs, grok aids and the tutorial', () => {
  let app: RunningApp;
  let browser: Browser;
  let configUrl: string;

  beforeAll(async () => {
    ({ app, browser } = await startAppAndBrowser());
    await browser.context.grantPermissions(['clipboard-read', 'clipboard-write'], { origin: app.origin });
    configUrl = await app.openWindow('pipeline-config', '/pipeline-config');
  });
  afterAll(() => stopAppAndBrowser({ app, browser }));

  async function withConfig(body: (page: Page) => Promise<void>, options: { reducedMotion?: boolean } = {}) {
    const page = await browser.context.newPage();
    page.on('pageerror', (e) => console.error('page error:', e.message));
    await page.setViewportSize({ width: 1400, height: 900 });
    await page.emulateMedia({ colorScheme: 'light', reducedMotion: options.reducedMotion ? 'reduce' : 'no-preference' });
    await page.route((url) => url.pathname.endsWith('/ipc/plugin%3Awindow%7Cclose'), (route) => route.fulfill({ status: 200, contentType: 'application/json', body: 'null' }));
    await page.goto(configUrl);
    await page.waitForSelector('html[data-ready]');
    await page.getByRole('heading', { name: 'Test Results' }).waitFor({ timeout: 20_000 });
    try {
      await body(page);
    } finally {
      await page.close();
    }
  }

  const row = (page: Page, name: string) => page.getByTestId('list-row').filter({ hasText: name }).first();
  const toast = (page: Page, text: string) => page.locator('[role="alert"], [role="status"]').filter({ hasText: text }).first();
  const resultCards = (page: Page) => page.getByTestId('result-card');

  it('every reference name but URIQUERY compiles on the back end', async () => {
    const failed: string[] = [];
    for (const r of GROK_REFERENCE) {
      if (r.name === 'URIQUERY') continue;
      const answer = await app.ipc<{ matched: boolean; error?: string | null }>('test_processor_pattern', { processorType: 'grok', pattern: `%{${r.name}:v}`, input: r.example });
      if (answer.error && !/did not match/.test(answer.error)) failed.push(`${r.name}: ${answer.error}`);
      else if (!answer.matched) failed.push(`${r.name}: its example does not match`);
    }
    expect(failed).toEqual([]);
    const uriquery = await app.ipc<{ error?: string | null }>('test_processor_pattern', { processorType: 'grok', pattern: '%{URIQUERY:q}', input: 'a=1' });
    expect(uriquery.error).toMatch(/URIQUERY/);
  });

  it('creates, tests, updates and deletes a pack; a dependent processor is named', async () => {
    await withConfig(async (page) => {
      await page.getByRole('tab', { name: 'Patterns' }).click();
      await page.getByTestId('list-pack').getByRole('button', { name: 'New', exact: true }).click();
      await page.getByTestId('editor-title').getByText('Create Pack').waitFor();
      await page.getByPlaceholder('My Pattern Pack').fill('Orders');
      await page.getByLabel('Name of pattern 1').fill('orderid');
      await page.getByLabel('Pattern 1', { exact: true }).fill('ORD-\\d+');
      await page.getByRole('button', { name: 'Add Pattern' }).click();
      await page.getByLabel('Name of pattern 2').fill('ORDERLINE');
      await page.getByLabel('Pattern 2', { exact: true }).fill('%{orderid:id} x%{INT:qty}');
      // the second row refers to the first: the test sends both
      await page.getByRole('button', { name: 'Test pattern 2' }).click();
      await page.getByLabel('Pattern test input').fill('ORD-17 x3\nnothing here');
      await waitUntil('two results', async () => (await resultCards(page).count()) === 2);
      await resultCards(page).first().getByText('Matched').waitFor();
      expect(await resultCards(page).first().textContent()).toContain('ORD-17');
      await resultCards(page).nth(1).getByText('No match').waitFor();
      expect(await page.getByLabel('Name of pattern 1').evaluate((e) => getComputedStyle(e).textTransform)).toBe('uppercase');
      await shot(page, 'grok-pack-custom');
      await page.getByTestId('save-button').click();
      await toast(page, 'Pack created').waitFor();
      const packs = await app.ipc<{ id: string; name: string; patterns: { name: string }[] }[]>('list_grok_pattern_packs');
      const orders = packs.find((p) => p.name === 'Orders')!;
      expect(orders.patterns.map((p) => p.name)).toEqual(['orderid', 'ORDERLINE']);
      await row(page, 'Orders').waitFor();
      expect(await row(page, 'Orders').getAttribute('aria-pressed')).toBe('true');

      await page.getByPlaceholder('Optional description').first().fill('Order lines');
      await page.getByTestId('save-button').click();
      await toast(page, 'Pack updated').waitFor();

      // searching a pattern name finds the pack
      await page.getByPlaceholder('Search...').fill('ORDERLINE');
      expect(await page.getByTestId('list-row').count()).toBe(1);
      await page.getByPlaceholder('Search...').fill('');

      await app.ipc('save_processor', { request: { name: 'Uses Orders', type: 'grok', pattern: '%{ORDERLINE:x}', additional_patterns: [{ name: 'ORDERLINE', pattern: 'y' }] } });
      await row(page, 'Orders').getByRole('button', { name: 'Delete Orders' }).click();
      const dialog = page.getByRole('dialog');
      await dialog.getByText('Used by:').waitFor();
      expect(await dialog.textContent()).toContain('Uses Orders');
      await dialog.getByText('is used by 1 processor').waitFor();
      await shot(page, 'grok-pack-delete');
      await dialog.getByRole('button', { name: 'Force Delete' }).click();
      await waitUntil('the pack gone', async () => !(await app.ipc<{ name: string }[]>('list_grok_pattern_packs')).some((p) => p.name === 'Orders'));
      await row(page, 'Orders').waitFor({ state: 'detached' });
    });
  });

  it('tests a built-in pack\'s pattern that refers to its siblings', async () => {
    await withConfig(async (page) => {
      await page.getByRole('tab', { name: 'Patterns' }).click();
      await row(page, 'Java Patterns').click();
      await page.getByTestId('editor-title').getByText('View Pack: Java Patterns').waitFor();
      expect(await page.getByRole('button', { name: 'Add Pattern' }).count()).toBe(0);
      expect(await page.getByTestId('save-button').count()).toBe(0);
      expect(await page.getByRole('button', { name: 'Browse grok patterns' }).count()).toBe(0);
      // Before a pattern is chosen the results say so and count the lines.
      await page.getByLabel('Pattern test input').fill('one\ntwo\n\nthree');
      await page.getByTestId('results-empty').getByText("No pattern is chosen: 3 lines of test input, not tested; choose one of the pack's patterns to test them.").waitFor();
      expect(await resultCards(page).count()).toBe(0);
      // The list's category badges read on both themes.
      for (const scheme of ['light', 'dark'] as const) {
        await page.emulateMedia({ colorScheme: scheme });
        await page.waitForTimeout(400);
        for (const badge of await page.getByTestId('list-row').locator('.badge').all())
          expect(await textContrast(badge), `${scheme} ${await badge.textContent()}`).toBeGreaterThanOrEqual(4.5);
      }
      await page.emulateMedia({ colorScheme: 'light' });
      await shot(page, 'grok-pack-list', [
        [1400, 900],
        [1024, 700]
      ]);
      const names = await page.getByTestId('pack-row').locator('input').evaluateAll((els) => els.map((e) => (e as HTMLInputElement).value));
      const at = names.indexOf('JAVASTACKTRACEPART');
      expect(at).toBeGreaterThanOrEqual(0);
      await page.getByRole('button', { name: `Test pattern ${at + 1}`, exact: true }).click();
      await page.getByText('Testing: JAVASTACKTRACEPART').waitFor();
      await page.getByLabel('Pattern test input').fill('at com.example.Service.handle(Service.java:42)');
      await resultCards(page).first().getByText('Matched').waitFor();
      expect(await resultCards(page).first().textContent()).toContain('com.example.Service');
      await shot(page, 'grok-pack-builtin');
    });
  });

  it('completes grok names by keyboard; Escape closes the pop-up before it cancels the editor', async () => {
    await withConfig(async (page) => {
      await page.getByRole('tab', { name: 'Processors' }).click();
      await page.getByTestId('list-processor').getByRole('button', { name: 'New', exact: true }).click();
      const area = page.getByLabel('Grok Pattern', { exact: true });
      await area.click();
      await area.pressSequentially('%{ip');
      const popup = page.getByRole('listbox', { name: 'Grok patterns' });
      await popup.waitFor();
      expect(await area.getAttribute('aria-expanded')).toBe('true');
      expect(await area.getAttribute('data-autocomplete-open')).toBe('true');
      const options = await popup.getByRole('option').allTextContents();
      expect(options.slice(0, 4).map((o) => o.trim().split(/\s/)[0])).toEqual(['IP', 'IPORHOST', 'IPV4', 'IPV6']);
      await shot(page, 'grok-completion');
      await page.keyboard.press('ArrowDown');
      const active = await area.getAttribute('aria-activedescendant');
      expect(await page.locator(`[id="${active}"]`).textContent()).toContain('IPORHOST');
      await page.keyboard.press('Enter');
      expect(await area.inputValue()).toBe('%{IPORHOST:');
      await area.pressSequentially('host} %');
      await popup.waitFor();
      await page.keyboard.press('Escape');
      await popup.waitFor({ state: 'detached' });
      expect(await page.getByTestId('processor-editor').count()).toBe(1);
      // The editor holds a typed pattern: leaving it asks before the draft goes.
      await page.keyboard.press('Escape');
      const question = page.getByRole('dialog');
      await question.getByText('You have unsaved changes. Discard them?').waitFor();
      await question.getByRole('button', { name: 'Discard' }).click();
      await page.getByTestId('processor-editor').waitFor({ state: 'detached' });
    });
  });

  it('the pattern browser inserts at the caret and works by keyboard', async () => {
    await withConfig(async (page) => {
      await page.getByRole('tab', { name: 'Processors' }).click();
      await page.getByTestId('list-processor').getByRole('button', { name: 'New', exact: true }).click();
      const area = page.getByLabel('Grok Pattern', { exact: true });
      await area.fill('first second');
      await area.evaluate((el: HTMLTextAreaElement) => el.setSelectionRange(6, 6));
      await page.getByRole('button', { name: 'Browse grok patterns' }).click();
      const dialog = page.getByRole('dialog', { name: 'Grok Patterns' });
      await dialog.getByRole('heading', { name: 'Log Levels (1)' }).waitFor();
      await dialog.getByRole('heading', { name: /^Java \(\d+\)$/ }).waitFor();
      expect(await dialog.evaluate(() => document.activeElement?.getAttribute('placeholder'))).toBe('Search patterns...');
      // Tab reaches the tiles; a focused tile is described in the footer
      const focusedTile = () => page.evaluate(() => (document.activeElement?.getAttribute('data-testid') === 'grok-tile' ? document.activeElement.querySelector('span')?.textContent ?? '' : ''));
      for (let i = 0; i < 6 && (await focusedTile()) === ''; i++) await page.keyboard.press('Tab');
      const tile = await focusedTile();
      expect(tile).toMatch(/^%\{[A-Z0-9_]+\}$/);
      await dialog.getByTestId('grok-browser-footer').getByText(tile, { exact: true }).waitFor();
      await shot(page, 'grok-browser-tiles');
      await dialog.getByPlaceholder('Search patterns...').focus();
      await page.keyboard.type('word');
      await dialog.getByTestId('grok-card').first().waitFor();
      expect(await dialog.getByTestId('grok-card').first().textContent()).toContain('%{WORD}');
      await dialog.getByTestId('grok-card').first().getByRole('button', { name: 'Show regex' }).click();
      await dialog.getByText('\\b\\w+\\b').waitFor();
      await shot(page, 'grok-browser-cards');
      await dialog.getByTestId('grok-card').first().getByRole('button', { name: 'Insert' }).click();
      await dialog.waitFor({ state: 'detached' });
      expect(await area.inputValue()).toBe('first %{WORD:second');
      expect(await area.evaluate((el) => el === document.activeElement)).toBe(true);

      // no match
      await page.getByRole('button', { name: 'Browse grok patterns' }).click();
      await page.keyboard.type('zzzz');
      await page.getByText('No patterns found matching "zzzz"').waitFor();
      await page.keyboard.press('Escape');
      await dialog.waitFor({ state: 'detached' });
      expect(await page.getByTestId('processor-editor').count()).toBe(1);
    });
  });

  it('the tutorial feeds each step\'s sample and saves its progress', async () => {
    const saved = () => app.settingsOnDisk().tutorialState as Record<string, unknown> | undefined;
    await withConfig(
      async (page) => {
        await page.getByRole('button', { name: 'Start Tutorial' }).click();
        const tutorial = page.getByTestId('tutorial');
        await tutorial.getByText('Pattern matched! 4 fields extracted.').waitFor();
        await waitUntil('the start saved', () => saved()?.isActive === true);
        const input = () => page.evaluate(() => (globalThis as unknown as { __pipelineConfig: { testInput: string } }).__pipelineConfig.testInput);
        const titles: string[] = [];
        const firstLines: string[] = [];
        for (let i = 0; i < 7; i++) {
          titles.push((await tutorial.getByTestId('tutorial-title').textContent())!);
          await waitUntil('the step\'s sample in the test input', async () => (await input()).length > 0);
          firstLines.push((await input()).split('\n')[0].slice(0, 12));
          await shot(page, `tutorial-step-${i + 1}`);
          if (i < 6) await tutorial.getByRole('button', { name: 'Next' }).click();
        }
        expect(firstLines).toEqual(['2024-11-30 1', '2024-11-30 1', '2024-11-30 1', '2024-11-30 1', '{"timestamp"', '2024-11-30 1', '2024-11-30 1']);
        expect(titles).toEqual(['Understanding Raw Logs', 'Creating a Grok Pattern', 'Understanding Processors', 'Building a Pipeline', 'Multi-Step Fallback Pipeline', 'Multiline Log Parsing', 'Testing & Validation']);
        // markers by keyboard: back to step 5, whose sample is the mixed one
        const marker = tutorial.getByRole('button', { name: /^Step 5:/ });
        await marker.focus();
        await page.keyboard.press('Enter');
        await tutorial.getByTestId('tutorial-title').getByText('Multi-Step Fallback Pipeline').waitFor();
        await tutorial.getByRole('button', { name: /^Step 1:/ }).click();
        await marker.focus();
        await page.keyboard.press('Enter');
        await waitUntil('the mixed sample again', async () => (await input()).startsWith('{"timestamp"'));
        // the last step was never left by Next: its marker stays closed
        expect(await tutorial.getByRole('button', { name: /^Step 7:/ }).isDisabled()).toBe(true);
        await tutorial.getByRole('button', { name: /^Step 6:/ }).click();
        await tutorial.getByRole('button', { name: 'Next' }).click();
        await tutorial.getByRole('button', { name: 'Complete Tutorial' }).click();
        await toast(page, "Tutorial completed! You're ready to parse logs.").waitFor();
        await waitUntil('completion saved', () => saved()?.hasCompletedOnboarding === true);
        expect(saved()).toMatchObject({ isActive: false, tutorialId: 'pipeline-editor-tutorial' });

        await page.getByRole('button', { name: 'Start Tutorial' }).click();
        await tutorial.getByTestId('tutorial-title').getByText('Understanding Raw Logs').waitFor();
        expect(await tutorial.getByRole('button', { name: /^Step 2:/ }).isDisabled()).toBe(true);
        await tutorial.getByRole('button', { name: 'Skip Tutorial' }).click();
        await tutorial.waitFor({ state: 'detached' });
        await waitUntil('the skip saved', () => saved()?.tutorialId === null);
        expect(saved()).toMatchObject({ isActive: false, progress: null, hasCompletedOnboarding: true });
      },
      { reducedMotion: true }
    );
  });
});
