// Every window's page in Chromium: routes, the error page, reloads, themes
// that follow the system, and local storage across a restart.
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { openBrowser, startApp, startAppAndBrowser, stopAppAndBrowser, type Browser, type RunningApp } from './harness';

describe('pages', () => {
  let app: RunningApp;
  let browser: Browser;
  beforeAll(async () => {
    ({ app, browser } = await startAppAndBrowser());
  });
  afterAll(() => stopAppAndBrowser({ app, browser }));

  it('renders the four routes, and unknown ones as the error page', async () => {
    const withToken = (route: string) => `${app.origin}${route}#token=${app.token}`;
    const cases: [string, string][] = [
      ['/', 'Brindlex'],
      ['/pipeline-config?id=p1&tabId=t1', 'Pipeline Configuration'],
      ['/pipeline-editor?tabId=t1', 'Pipeline Editor'],
      ['/processor-editor?id=x', 'Processor Editor']
    ];
    for (const [route, heading] of cases) {
      const page = await browser.open(withToken(route));
      expect(await page.textContent('h1')).toBe(heading);
      // the token left the address at once
      expect(new URL(page.url()).hash).toBe('');
      await page.close();
    }
    // a pipeline id the library does not hold: the placeholder
    const config = await browser.open(withToken('/pipeline-config?id=p1&tabId=t1'));
    await config.getByText('Select a pipeline to edit').waitFor();
    await config.close();

    const missing = await browser.open(withToken('/no/such/page'));
    expect(await missing.textContent('[data-testid="error-status"]')).toBe('404');
    expect(await missing.textContent('[data-testid="error-message"]')).toContain('Not Found');
    await missing.close();
  });

  // The router puts the focus on the body once its first navigation is
  // done, and the browser styles and lays out the whole document for it:
  // the route is drawn after that, so the window is laid out once.
  it("draws the route after the router's first focus on the body", async () => {
    for (const [route, heading] of [
      ['/', 'Brindlex'],
      ['/pipeline-config?id=p1&tabId=t1', 'Pipeline Configuration']
    ]) {
      const page = await browser.context.newPage();
      await page.addInitScript(() => {
        const seen: string[] = [];
        (globalThis as unknown as { __bodyFocus: string[] }).__bodyFocus = seen;
        const focus = HTMLElement.prototype.focus;
        HTMLElement.prototype.focus = function (this: HTMLElement, options?: FocusOptions) {
          if (this === document.body) seen.push(document.querySelector('h1')?.textContent ?? '');
          return focus.call(this, options);
        };
      });
      await page.goto(`${app.origin}${route}#token=${app.token}`);
      await page.waitForSelector('html[data-ready]');
      expect(await page.textContent('h1')).toBe(heading);
      expect(await page.evaluate(() => (globalThis as unknown as { __bodyFocus: string[] }).__bodyFocus)).toEqual(['']);
      await page.close();
    }
  });

  it('takes the token out of the address once, before the router reads it', async () => {
    const page = await browser.context.newPage();
    await page.addInitScript(() => {
      const addresses: string[] = [];
      (globalThis as unknown as { __addresses: string[] }).__addresses = addresses;
      const replace = history.replaceState;
      history.replaceState = function (this: History, ...args: Parameters<History['replaceState']>) {
        replace.apply(this, args);
        addresses.push(location.hash);
      };
    });
    await page.goto(`${app.origin}/#token=${app.token}`);
    await page.waitForSelector('html[data-ready]');
    const hashes = await page.evaluate(() => (globalThis as unknown as { __addresses: string[] }).__addresses);
    expect(hashes.length).toBeGreaterThan(0);
    expect(hashes.filter((h) => h.includes('token='))).toEqual([]);
    await page.close();
  });

  it('the page policy runs no inline script or handler', async () => {
    const page = await browser.open(app.url);
    const ran = await page.evaluate(async () => {
      const w = window as unknown as Record<string, unknown>;
      const script = document.createElement('script');
      script.textContent = 'window.inlineRan = true';
      document.body.appendChild(script);
      const img = document.createElement('img');
      img.setAttribute('onerror', 'window.handlerRan = true');
      img.src = 'data:,not-an-image';
      document.body.appendChild(img);
      await new Promise((r) => setTimeout(r, 200));
      return { inline: w.inlineRan === true, handler: w.handlerRan === true };
    });
    expect(ran).toEqual({ inline: false, handler: false });
    await page.close();
  });

  it('a reload keeps working without the fragment', async () => {
    const page = await browser.open(app.url);
    await page.reload();
    await page.waitForSelector('html[data-ready]');
    const answer = await page.evaluate(async () => {
      const token = sessionStorage.getItem('brindlex_token');
      const res = await fetch('/ipc/get_settings_file_path', {
        method: 'POST',
        headers: { Authorization: `Bearer ${token}` },
        body: '{}'
      });
      return res.status;
    });
    expect(answer).toBe(200);
    await page.close();
  });

  it('follows the system colour scheme live, and the stored preference', async () => {
    const page = await browser.open(app.url, { colorScheme: 'light' });
    const theme = () => page.evaluate(() => document.documentElement.dataset.theme);
    expect(await theme()).toBe('corporate');
    await page.emulateMedia({ colorScheme: 'dark' });
    await page.waitForFunction(() => document.documentElement.dataset.theme === 'dark');
    await page.emulateMedia({ colorScheme: 'light' });
    await page.waitForFunction(() => document.documentElement.dataset.theme === 'corporate');
    const background = await page.evaluate(() => getComputedStyle(document.body).backgroundColor);
    expect(background).not.toBe('rgba(0, 0, 0, 0)');
    await page.close();
  });

  it('a stored light preference ignores a dark system', async () => {
    await app.ipc('plugin:store|set', {
      path: 'settings.json',
      key: 'themeSettings',
      value: { preference: 'light', lightTheme: 'nord', darkTheme: 'dracula', customThemes: [] }
    });
    const page = await browser.open(app.url, { colorScheme: 'dark' });
    await page.waitForFunction(() => document.documentElement.dataset.theme === 'nord');
    await page.emulateMedia({ colorScheme: 'light' });
    await page.emulateMedia({ colorScheme: 'dark' });
    expect(await page.evaluate(() => document.documentElement.dataset.theme)).toBe('nord');
    await app.ipc('plugin:store|delete', { path: 'settings.json', key: 'themeSettings' });
    await page.close();
  });
});

describe('a restart', () => {
  it('keeps the origin and with it local storage', async () => {
    const profile = mkdtempSync(join(tmpdir(), 'brindlex-profile-'));
    const first = await startApp();
    let browser = await openBrowser(profile);
    let page = await browser.open(first.url);
    await page.evaluate(() => localStorage.setItem('llm-settings', '{"provider":"openai"}'));
    await browser.close();
    await first.stop();

    const second = await startApp({ home: first.home });
    try {
      expect(second.port).toBe(first.port);
      browser = await openBrowser(profile);
      page = await browser.open(second.url);
      expect(await page.evaluate(() => localStorage.getItem('llm-settings'))).toBe('{"provider":"openai"}');
      await browser.close();
    } finally {
      await second.stop();
      second.remove();
      rmSync(profile, { recursive: true, force: true });
    }
  });
});
