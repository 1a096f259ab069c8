// Details of the main window a user runs into: the rename and new-tab
// dialogs' focus, the alias table of parse info, a malformed query's error,
// rows that expand and pin in place, toasts that cover no control and read
// on every theme, log text whose control characters show instead of acting,
// text fonts without a colour-emoji face, a reload without failed requests,
// and one detection for a tab that loads a file.
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { writeFileSync } from 'node:fs';
import { join } from 'node:path';
import type { Locator, Page } from 'playwright-core';
import { focusRing, openMainWindow, screens, textContrast, waitUntil, type MainWindow, type RunningApp } from './harness';


describe('main window details', () => {
  let main: MainWindow;
  let app: RunningApp;
  let page: Page;

  async function newTab(name: string, lines: string[] = []): Promise<string> {
    const tabId = await main.newTab(name, 5000);
    if (lines.length > 0) await main.fill(tabId, lines, `${name} filled`);
    return tabId;
  }

  const rowWith = (text: string) => page.getByTestId('log-row').filter({ hasText: text }).first();
  const topOf = async (l: Locator) => Math.round((await l.boundingBox())!.y);
  const json = (n: number) => JSON.stringify({ level: 'info', msg: `detail line ${n}`, ts: '2024-01-15T10:30:00Z', n });

  beforeAll(async () => {
    main = await openMainWindow({ viewport: { width: 1400, height: 900 } });
    ({ app, page } = main);
  });
  afterAll(() => main?.close());

  it('the new-tab dialog opens in "Tab Name"; the rename dialog with the name selected', async () => {
    expect(await page.evaluate(() => (document.activeElement as HTMLInputElement | null)?.placeholder)).toBe('New Tab');
    await page.keyboard.press('Escape');
    await newTab('Old name');
    await page.getByRole('tab', { name: 'Old name' }).locator('span').filter({ hasText: 'Old name' }).dblclick();
    const field = page.getByPlaceholder('Enter tab name');
    await waitUntil('the name selected', () =>
      field.evaluate((el: HTMLInputElement) => document.activeElement === el && el.selectionStart === 0 && el.selectionEnd === el.value.length && el.value === 'Old name')
    );
    await page.keyboard.type('New name');
    await page.keyboard.press('Enter');
    await page.getByRole('tab', { name: 'New name', exact: true }).waitFor();
  });

  it('parse info matches the default aliases of a tab that set none', async () => {
    await newTab('Aliases', [JSON.stringify({ level: 'warn', msg: 'disk full', ts: '2024-01-15T10:30:00Z' })]);
    await rowWith('disk full').locator('.log-row-header').click();
    await rowWith('disk full').getByRole('button', { name: 'Parser & Raw Log Info' }).click();
    const matches = page.getByTestId('alias-matches');
    await matches.waitFor();
    const text = (await matches.textContent())!.replace(/\s+/g, ' ');
    expect(text).toContain('severity → level = warn');
    expect(text).toContain('timestamp → ts = 2024-01-15T10:30:00Z');
    expect(text).toContain('summary → msg = disk full');
    await page.keyboard.press('Escape');
  });

  it('a query that does not parse shows the parser error under the box', async () => {
    await newTab('Bad query', [json(1)]);
    const box = page.getByRole('combobox');
    await box.fill('(level="info"');
    await box.press('Enter');
    const error = page.locator('#query-error');
    await error.waitFor();
    expect(await error.textContent()).toMatch(/^Parse error: /);
    await box.fill('level="info"');
    await box.press('Enter');
    await error.waitFor({ state: 'detached' });
  });

  it('a row expands in place while the view follows, and pinning an expanded row keeps the view', async () => {
    await newTab('In place', Array.from({ length: 300 }, (_, i) => json(i)));
    const list = page.getByTestId('log-viewer');
    await waitUntil('the tail shown', () => list.evaluate((el) => el.scrollHeight - el.scrollTop - el.clientHeight <= 1));
    const row = rowWith('detail line 290');
    const before = await topOf(row);
    await row.locator('.log-row-header').click();
    await row.locator('.log-row-body').waitFor();
    await page.waitForTimeout(300);
    expect(await topOf(rowWith('detail line 290'))).toBe(before);
    const scrollTop = await list.evaluate((el) => el.scrollTop);
    await rowWith('detail line 290').getByRole('button', { name: 'Pin log' }).click();
    await rowWith('detail line 290').getByRole('button', { name: 'Unpin log' }).waitFor();
    await page.waitForTimeout(300);
    expect(await list.evaluate((el) => el.scrollTop)).toBe(scrollTop);
    expect(await topOf(rowWith('detail line 290'))).toBe(before);
  });

  it.each(['light', 'dark'] as const)('a toast covers no control and reads well (%s), and so do the tab counts', async (scheme) => {
    await page.emulateMedia({ colorScheme: scheme });
    await page.waitForTimeout(400);
    await page.getByRole('button', { name: /Clear all/ }).click();
    const toast = page.locator('[data-toast-type="success"]').filter({ hasText: 'Tab logs cleared' }).first();
    await toast.waitFor();
    await page.waitForTimeout(400); // its slide-in
    const overlapped = await toast.evaluate((t) => {
      const r = t.getBoundingClientRect();
      const stack = t.closest('.toast-stack');
      return [...document.querySelectorAll<HTMLElement>('button, input, textarea, select, [role="button"], [role="tab"], [role="combobox"]')]
        .filter((c) => !stack?.contains(c) && c.offsetParent !== null)
        .filter((c) => {
          const b = c.getBoundingClientRect();
          return b.width > 0 && b.left < r.right && b.right > r.left && b.top < r.bottom && b.bottom > r.top;
        })
        .map((c) => c.getAttribute('aria-label') ?? c.title ?? c.textContent);
    });
    expect(overlapped).toEqual([]);
    expect(await textContrast(toast.locator('span').first()), 'the toast').toBeGreaterThanOrEqual(4.5);
    await newTab(`Counts ${scheme}`, [json(1), json(2)]);
    for (const badge of await page.getByTestId('tab-count').all()) expect(await textContrast(badge), 'a tab count').toBeGreaterThanOrEqual(4.5);
    await page.emulateMedia({ colorScheme: 'light' });
  });

  it('control characters in log text show as marks instead of reordering it', async () => {
    await newTab('Controls', [JSON.stringify({ level: 'info', msg: 'file \u202Eevil.exe\u202C done\u0007' })]);
    const summary = rowWith('evil.exe').locator('.log-row-summary');
    const text = (await summary.textContent())!;
    expect(text).not.toMatch(/[\u202a-\u202e\u0007]/);
    expect(text).toBe('file RLOevil.exePDF doneBEL');
    expect(await summary.locator('.log-ctl').count()).toBe(3);
  });

  it('text stacks name no colour-emoji font, and monospace text reaches DejaVu Sans Mono', async () => {
    const fonts = await page.evaluate(() => ({
      body: getComputedStyle(document.body).fontFamily,
      mono: (() => {
        const e = document.createElement('span');
        e.className = 'font-mono';
        document.body.append(e);
        const f = getComputedStyle(e).fontFamily;
        e.remove();
        return f;
      })(),
      log: getComputedStyle(document.querySelector('[data-testid="log-viewer"]')!).fontFamily
    }));
    for (const f of Object.values(fonts)) expect(f).not.toMatch(/emoji/i);
    expect(fonts.mono).toMatch(/^"?DejaVu Sans Mono/);
    expect(fonts.mono).not.toMatch(/Courier/);
    expect(fonts.log).toContain('DejaVu Sans Mono');
  });

  it('a reload asks for no tab that exists, and a file tab is detected once, on its way in, without an error', async () => {
    // The program's own commands; the shell's services (no credential
    // store, no update endpoint here) answer errors of their own.
    const failed: string[] = [];
    page.on('response', (r) => {
      if (r.url().includes('/ipc/') && !r.url().includes('/ipc/plugin%3A') && r.status() >= 400) failed.push(`${r.status()} ${r.url()}`);
    });
    await page.reload();
    await page.waitForSelector('html[data-ready]');
    await page.getByRole('tab', { name: 'Controls' }).waitFor();
    await page.waitForTimeout(1000);
    expect(failed, failed.join('\n')).toEqual([]);

    // A file loaded on creation, without a pipeline: its import detects the
    // format on the way in; neither the tab's own collector nor the page asks
    // again for what that detection answered (nothing here is known).
    const path = join(main.dir, 'plain.log');
    writeFileSync(path, Array.from({ length: 30 }, (_, i) => `plain text line number ${i} of the sample`).join('\n') + '\n');
    const seen = app.output().length;
    const triggers: string[] = [];
    page.on('request', (r) => {
      if (r.url().endsWith('/ipc/trigger_auto_detect')) triggers.push(r.url());
    });
    await page.getByRole('button', { name: 'New tab' }).click();
    await page.getByRole('heading', { name: 'Create New Tab' }).waitFor();
    await page.getByRole('button', { name: 'File', exact: true }).click();
    await page.getByLabel('File path').fill(path);
    await page.getByRole('button', { name: 'Confirm changes' }).click();
    await page.getByPlaceholder('New Tab').fill('File tab');
    await page.getByRole('button', { name: 'Create Tab' }).click();
    await page.getByRole('tab', { name: /File tab/ }).waitFor();
    const tabId = await page.evaluate(() => window.__brindlexPage.tabs.activeTabId as string);
    await waitUntil('the detection on the way in', async () => (await app.ipc<{ type: string }>('get_auto_detect_status', { tabId })).type === 'failed', 30_000);
    // The collector's own trigger would come after ten samples or five seconds.
    await page.waitForTimeout(7000);
    expect(app.output().slice(seen)).not.toContain('already in progress');
    expect(triggers).toHaveLength(0);
  });

  const SIZES = [
    [1400, 900],
    [1024, 700]
  ] as const;

  // The focus rings of `controls` in both themes, with what falls short: a
  // control without a ring, a ring drawn outside the control that does not
  // stand out from what is around it, a ring inside that does not stand out
  // from the control, a primary button whose ring is its own colour.
  async function ringsFallingShort(controls: Locator[]): Promise<string[]> {
    const short: string[] = [];
    for (const scheme of ['light', 'dark'] as const) {
      await page.emulateMedia({ colorScheme: scheme });
      await page.waitForTimeout(400);
      for (const c of controls) {
        const name = `${scheme} ${(await c.getAttribute('aria-label')) ?? (await c.textContent())?.trim().slice(0, 30)}`;
        const ring = await focusRing(c);
        if (!ring) {
          short.push(`${name}: no ring`);
          continue;
        }
        const inside = ring.inside;
        const primary = await c.evaluate((el) => el.classList.contains('btn-primary'));
        if (inside ? ring.own < 3 : ring.around < 3) short.push(`${name}: ${ring.ring} ${inside ? 'on the control' : 'around it'} ${(inside ? ring.own : ring.around).toFixed(2)}`);
        if (primary && ring.own < 3) short.push(`${name}: ${ring.ring} on the primary button ${ring.own.toFixed(2)}`);
      }
    }
    await page.emulateMedia({ colorScheme: 'light' });
    return short;
  }

  it('the new-tab dialog: Enter in "Tab Name" creates the tab; "Create Tab" shows a ring of another colour than its own', async () => {
    const file = join(main.dir, 'by-enter.log');
    writeFileSync(file, 'one\n');
    // (open at the first start)
    if ((await page.getByRole('heading', { name: 'Create New Tab' }).count()) === 0) await page.getByRole('button', { name: 'New tab' }).click();
    await page.getByRole('heading', { name: 'Create New Tab' }).waitFor();
    await page.getByRole('button', { name: 'File', exact: true }).click();
    await page.getByLabel('File path').fill(file);
    await page.getByRole('button', { name: 'Confirm changes' }).click();
    await page.getByTestId('source-row').first().waitFor();
    const dialog = page.getByRole('dialog', { name: 'Create New Tab' });
    const create = dialog.getByRole('button', { name: 'Create Tab' });
    const controls = await dialog.locator('button:not([disabled]), input:not([disabled]), select:not([disabled])').all();
    expect(await ringsFallingShort(controls)).toEqual([]);
    await focusRing(create);
    await screens(page, 'new-tab-create-focused', SIZES);
    const name = page.getByPlaceholder('New Tab');
    await name.fill('By Enter');
    await name.press('Enter');
    await page.getByRole('heading', { name: 'Create New Tab' }).waitFor({ state: 'detached' });
    await page.getByRole('tab', { name: /By Enter/ }).waitFor();
  });

  it('every control of Settings and Tab Settings shows a ring that stands out, a primary button one of another colour, light and dark', async () => {
    await newTab('Rings', [json(1)]);
    const short: string[] = [];
    for (const [open, title] of [
      [() => page.locator('footer').getByRole('button', { name: /^Open settings/ }).click(), 'Settings'],
      [() => page.getByRole('button', { name: 'Tab settings' }).first().click(), /^Tab Settings: /]
    ] as const) {
      await open();
      const dialog = page.getByRole('dialog', { name: title });
      await dialog.waitFor();
      const pages = await dialog.getByRole('navigation').getByRole('button').all();
      for (const menu of pages) {
        await menu.click();
        await page.waitForTimeout(150);
        const where = `${String(title)} ▸ ${(await menu.textContent())?.trim()}`;
        const controls = await dialog
          // (of a group of radios the Tab key reaches the checked one)
          .locator('nav ~ section :is(button, input:not([type="radio"]:not(:checked)), select, textarea, a[href], [tabindex="0"]):not([disabled])')
          .filter({ visible: true })
          .all();
        for (const s of await ringsFallingShort([menu, ...controls])) short.push(`${where}: ${s}`);
      }
      await page.keyboard.press('Escape');
      await dialog.waitFor({ state: 'detached' });
    }
    expect(short).toEqual([]);
  });

  it("Tab Settings of a tab of 1,000,000 entries shows that limit and says it is beyond the window's bounds", async () => {
    const tabId = await main.newTab('Million', 1_000_000);
    await page.evaluate((id) => window.__brindlexPage.openTabSettings(id, 'general'), tabId);
    const dialog = page.getByRole('dialog', { name: 'Tab Settings: Million' });
    await dialog.waitFor();
    const field = dialog.getByLabel('Maximum Logs');
    expect(await field.inputValue()).toBe('1000000');
    const note = dialog.getByTestId('limit-beyond');
    expect(await note.textContent()).toContain('This tab keeps 1,000,000 entries, a limit set outside the window');
    await screens(page, 'tab-settings-million', SIZES);
    // Focused and left as it was, the limit stays.
    await field.focus();
    await field.blur();
    await page.waitForTimeout(200);
    expect(await page.evaluate((id) => window.__brindlexPage.tabs.getTab(id)?.maxLogs, tabId)).toBe(1_000_000);
    await page.keyboard.press('Escape');
    await dialog.waitFor({ state: 'detached' });
  });
});

