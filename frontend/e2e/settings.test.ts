// The settings dialog, the tab settings dialog, feedback and updates against
// the real program: one program (run from a copy of itself, so that an update
// can replace it), one browser. It restarts once (what must survive a
// restart) and ends by installing an update, which restarts it into a small
// test program.

import { afterAll, afterEach, beforeAll, describe, expect, it } from 'vitest';
import { execFileSync } from 'node:child_process';
import { chmodSync, copyFileSync, existsSync, mkdirSync, mkdtempSync, readFileSync, rmSync, statSync, writeFileSync } from 'node:fs';
import { createServer as createHttpsServer, type Server as HttpsServer } from 'node:https';
import { tmpdir } from 'node:os';
import { dirname, join } from 'node:path';
import type { Page } from 'playwright-core';
import { BINARY, feedTcp, freePort, openBrowser, recordingOpener, screens, startApp, toastSeen, waitUntil, type Browser, type RunningApp } from './harness';

const TEST_PROGRAM = process.env.BRINDLEX_UPDATE_TEST_PROGRAM ?? join(dirname(BINARY), 'tests', 'update_test_program');

// A throw-away CA and a certificate for 127.0.0.1, a minisign key, and a
// package signed with the version in its trusted comment.
function updateFixture(dir: string, version: string) {
  const run = (cmd: string, args: string[]) => execFileSync(cmd, args, { cwd: dir, stdio: 'pipe' });
  const ec = ['-newkey', 'ec', '-pkeyopt', 'ec_paramgen_curve:prime256v1', '-nodes'];
  run('openssl', ['req', '-x509', ...ec, '-keyout', 'ca.key', '-out', 'ca.pem', '-days', '2', '-subj', '/CN=brindlex test CA']);
  run('openssl', ['req', ...ec, '-keyout', 'server.key', '-out', 'server.csr', '-subj', '/CN=127.0.0.1']);
  writeFileSync(join(dir, 'san.ext'), 'subjectAltName=IP:127.0.0.1\n');
  run('openssl', ['x509', '-req', '-in', 'server.csr', '-CA', 'ca.pem', '-CAkey', 'ca.key', '-CAcreateserial', '-out', 'server.pem', '-days', '2', '-extfile', 'san.ext']);
  run('minisign', ['-G', '-W', '-f', '-p', 'key.pub', '-s', 'key.sec']);
  copyFileSync(TEST_PROGRAM, join(dir, 'package'));
  run('minisign', ['-S', '-s', 'key.sec', '-m', 'package', '-x', 'package.minisig', '-t', `timestamp:${Math.floor(Date.now() / 1000)} file:package version:${version}`]);
  return {
    key: readFileSync(join(dir, 'server.key')),
    cert: readFileSync(join(dir, 'server.pem')),
    ca: join(dir, 'ca.pem'),
    pubkey: readFileSync(join(dir, 'key.pub')).toString('base64'),
    package: readFileSync(join(dir, 'package')),
    signature: readFileSync(join(dir, 'package.minisig')).toString('base64')
  };
}

function platform(): string {
  return `linux-${execFileSync('uname', ['-m']).toString().trim()}`;
}

// The page's own object, for what a test reads rather than clicks.
async function pageValue<T>(page: Page, read: string): Promise<T> {
  return page.evaluate((expr) => new Function('p', `return (${expr});`)((globalThis as unknown as { __brindlexPage: unknown }).__brindlexPage), read) as Promise<T>;
}

const dialog = (page: Page, name: string | RegExp) => page.getByRole('dialog', { name });

// (an entry's name may carry its badge: "Updates Update ready to install")
async function openSettings(page: Page, menu: string) {
  await page.locator('footer').getByRole('button', { name: /^Open settings/ }).click();
  const d = dialog(page, 'Settings');
  await d.waitFor();
  await d.getByRole('navigation').getByRole('button', { name: new RegExp(`^${menu}`) }).click();
  return d;
}

async function openTabSettings(page: Page, menu: string) {
  await page.getByRole('button', { name: 'Tab settings' }).first().click();
  const d = dialog(page, /^Tab Settings: /);
  await d.waitFor();
  await d.getByRole('navigation').getByRole('button', { name: menu, exact: true }).click();
  return d;
}

// The answer to the page's next piping call.
function pipeCall(page: Page) {
  return page.waitForResponse((r) => r.url().endsWith('/ipc/set_tab_pipe_logs') && r.ok());
}

async function closeDialog(page: Page) {
  await page.keyboard.press('Escape');
  await page.locator('dialog[open]').waitFor({ state: 'detached' });
}

// The page's first tab "Main" with one TCP source, made as the new-tab dialog would.
async function firstTab(page: Page, app: RunningApp, port: number): Promise<string> {
  const id = await page.evaluate(async (port) => {
    const p = (globalThis as unknown as { __brindlexPage: any }).__brindlexPage;
    while (!p.tabsReady) await new Promise((r) => setTimeout(r, 20));
    const t = await p.tabs.createTab({ name: 'Main', sources: [{ type: 'tcp', enabled: true, tcp: { port, bind_address: '127.0.0.1' } }] });
    p.closeNewTab();
    return t.id as string;
  }, port);
  await app.ipc('add_tab_source', { tabId: id, sourceType: { type: 'tcp', port, bind_address: '127.0.0.1' } });
  await page.getByRole('tab', { name: 'Main' }).waitFor();
  return id;
}

describe('settings, tab settings, feedback and updates', () => {
  let work: string;
  let app: RunningApp;
  let browser: Browser;
  let page: Page;
  let tabId: string;
  let sourcePort: number;
  let updates: HttpsServer;
  let program: string;
  let env: Record<string, string>;
  let fixture: ReturnType<typeof updateFixture>;
  let opener: ReturnType<typeof recordingOpener>;

  beforeAll(async () => {
    work = mkdtempSync(join(tmpdir(), 'brindlex-settings-e2e-'));
    fixture = updateFixture(work, '9.0.0');
    // The package comes in eight slices, so the download takes a moment.
    updates = createHttpsServer({ key: fixture.key, cert: fixture.cert }, (req, res) => {
      const port = (updates.address() as { port: number }).port;
      if (req.url === '/latest.json') {
        res.setHeader('Content-Type', 'application/json');
        res.end(
          JSON.stringify({
            version: '9.0.0',
            notes: 'Faster tabs\nFewer bugs',
            pub_date: '2026-03-04T10:00:00Z',
            platforms: { [platform()]: { url: `https://127.0.0.1:${port}/package`, signature: fixture.signature } }
          })
        );
        return;
      }
      const body = fixture.package;
      res.setHeader('Content-Length', String(body.length));
      const step = Math.ceil(body.length / 8);
      let at = 0;
      const next = () => {
        if (at >= body.length) return void res.end();
        res.write(body.subarray(at, at + step));
        at += step;
        setTimeout(next, 60);
      };
      next();
    });
    await new Promise<void>((r) => updates.listen(0, '127.0.0.1', () => r()));
    // The program the update replaces is a copy of this build's.
    mkdirSync(join(work, 'app'));
    program = join(work, 'app', 'brindlex');
    copyFileSync(BINARY, program);
    chmodSync(program, 0o755);
    opener = recordingOpener(work);
    env = {
      BRINDLEX_UPDATE_ENDPOINT: `https://127.0.0.1:${(updates.address() as { port: number }).port}/latest.json`,
      BRINDLEX_UPDATE_PUBKEY: fixture.pubkey,
      BRINDLEX_UPDATE_CA_FILE: fixture.ca,
      BRINDLEX_UPDATE_PROGRAM_OUT: join(work, 'ran.txt'),
      BRINDLEX_OPENER: opener.program
    };
    // Dialog answers are read once per run: the export, the import, then the
    // settings file itself (refused).
    const home = mkdtempSync(join(tmpdir(), 'brindlex-e2e-'));
    const settingsFile = join(home, '.local', 'share', 'co.corvath.brindlex', 'settings.json');
    app = await startApp({
      home,
      binary: program,
      env: { ...env, BRINDLEX_DIALOG_ANSWERS: JSON.stringify([join(work, 'exported.json'), join(work, 'import.json'), settingsFile]) }
    });
    browser = await openBrowser();
    page = await browser.open(app.url);
    await page.setViewportSize({ width: 1400, height: 900 });
    sourcePort = await freePort();
    tabId = await firstTab(page, app, sourcePort);
  });

  // A case that failed half-way leaves no dialog over the next one.
  afterEach(async () => {
    for (let i = 0; i < 4 && page && !page.isClosed() && (await page.locator('dialog[open]').count()) > 0; i++) {
      await page.keyboard.press('Escape');
      await page.waitForTimeout(100);
    }
  });

  afterAll(async () => {
    await browser?.close();
    await app?.stop();
    app?.remove();
    await new Promise((r) => updates?.close(r));
    if (work) rmSync(work, { recursive: true, force: true });
  });

  it('saves the font size into the settings record, exports, imports with its checks, and refuses the settings file', async () => {
    const d = await openSettings(page, 'General');
    const slider = d.getByLabel('Font Size');
    await slider.focus();
    await slider.press('ArrowRight');
    await slider.press('ArrowRight');
    await waitUntil('the size in the record', () => (app.settingsOnDisk()['app.settings.v1'] as { fontSize?: number } | undefined)?.fontSize === 14);
    await d.getByText('Saved').first().waitFor();
    expect(await page.evaluate(() => document.documentElement.style.getPropertyValue('--log-font-size'))).toBe('14px');
    await screens(page, 'settings-general');

    await d.getByRole('navigation').getByRole('button', { name: 'Export/Import' }).click();
    await d.getByRole('button', { name: 'Export Settings' }).click();
    await page.getByText(`Exported profile to ${join(work, 'exported.json')}`).waitFor();
    const exported = JSON.parse(readFileSync(join(work, 'exported.json'), 'utf8'));
    expect(Object.keys(exported).slice(0, 3)).toEqual(['fontSize', 'fontFamily', 'visibleFields']);
    expect(exported.fontSize).toBe(14);

    writeFileSync(join(work, 'import.json'), JSON.stringify({ ...exported, fontSize: 16, sidebarWidth: 50 }));
    await d.getByRole('button', { name: 'Import Settings' }).click();
    await page.getByText('Skipped invalid settings in the profile: sidebarWidth').waitFor();
    await waitUntil('the imported size', () => (app.settingsOnDisk()['app.settings.v1'] as { fontSize?: number } | undefined)?.fontSize === 16);
    await screens(page, 'settings-export-import');

    // A failed export says so above the open dialog, in the top-right corner.
    await d.getByRole('button', { name: 'Export Settings' }).click();
    const failed = await toastSeen(page, 'Export failed: Cannot export over the settings file');
    expect(failed).toMatchObject({ onTop: true, upper: true });
    expect(failed.top).toBeLessThan(120);
    expect(failed.rightGap).toBeLessThan(40);
    await screens(page, 'settings-export-failed', [
      [1400, 900],
      [1024, 700]
    ]);
    // A file dialog that gives no answer (none is left) says so too.
    await d.getByRole('button', { name: 'Export Settings' }).click();
    expect(await toastSeen(page, 'Export failed: No dialog answer left')).toMatchObject({ onTop: true });
    await d.getByRole('navigation').getByRole('button', { name: 'General' }).click();
    await d.getByText('16px').waitFor();
    await closeDialog(page);
  });

  it('keeps focus inside the dialog, shows a focus ring on each control, and gives focus back', async () => {
    const settingsButton = page.locator('footer').getByRole('button', { name: /^Open settings/ });
    await settingsButton.focus();
    await page.keyboard.press('Enter');
    const d = dialog(page, 'Settings');
    await d.waitFor();
    await d.getByRole('navigation').getByRole('button', { name: 'Theme' }).click();
    const seen = new Set<string>();
    for (let i = 0; i < 30; i++) {
      await page.keyboard.press('Tab');
      const f = await page.evaluate(() => {
        const el = document.activeElement as HTMLElement | null;
        if (!el) return null;
        const cs = getComputedStyle(el);
        return {
          inside: !!el.closest('dialog[open]'),
          // an outline of some width in a colour that is not transparent
          ring: cs.outlineStyle !== 'none' && parseFloat(cs.outlineWidth) > 0 && !/(\/ 0\)|, 0\))$/.test(cs.outlineColor) && cs.outlineColor !== 'transparent',
          name: el.getAttribute('aria-label') || el.textContent?.trim().slice(0, 40) || el.tagName
        };
      });
      expect(f?.inside, `focus left the dialog at ${f?.name}`).toBe(true);
      expect(f?.ring, `no focus ring on ${f?.name}`).toBe(true);
      seen.add(f!.name);
    }
    expect(seen.size).toBeGreaterThan(20);
    // A theme tile answers Enter.
    await d.getByRole('button', { name: /Dracula/ }).first().focus();
    await page.keyboard.press('Enter');
    await waitUntil('the dark theme saved', () => (app.settingsOnDisk().themeSettings as { darkTheme?: string } | undefined)?.darkTheme === 'dracula');
    await screens(page, 'settings-theme');
    // The theme generator opens in the system's browser; the window stays.
    const before = page.url();
    await d.getByRole('link', { name: 'daisyUI theme generator' }).click();
    await waitUntil('the opener', () => opener.opened().length === 1);
    expect(opener.opened()).toEqual(['https://daisyui.com/theme-generator/']);
    expect(page.url()).toBe(before);
    await d.getByRole('button', { name: 'Add Custom Theme' }).click();
    await d.getByRole('textbox', { name: 'Theme CSS' }).fill('@plugin "daisyui/theme" {\n  name: "dark";\n  color-scheme: dark;\n  --color-base-100: #123;\n}');
    await d.getByRole('button', { name: 'Add Theme' }).click();
    await d.getByText('A theme named "dark" already exists').waitFor();
    await screens(page, 'settings-theme-editor');
    await d.getByRole('button', { name: 'Cancel' }).click();
    for (const name of ['Parsing', 'LLM', 'Shortcuts', 'Updates']) {
      await d.getByRole('navigation').getByRole('button', { name }).click();
      await page.waitForTimeout(200);
      await screens(page, `settings-${name.toLowerCase()}`);
    }
    await page.keyboard.press('Escape');
    await d.waitFor({ state: 'detached' });
    expect(await page.evaluate(() => document.activeElement?.getAttribute('aria-label'))).toMatch(/^Open settings/);
  });

  it('moves keys another shortcut has after asking, leaves that one without keys, and shows the vim keys as typed', async () => {
    const d = await openSettings(page, 'Shortcuts');
    const row = (name: string) => d.locator('li[data-shortcut]').filter({ has: page.getByText(name, { exact: true }) });
    const auto = row('Toggle Auto Scroll');
    for (const [name, keys] of [
      ['Vim: Move Down', 'j'],
      ['Vim: Expand Log', 'l'],
      ['Vim: Go to Top', 'gg'],
      ['Vim: Go to Bottom', 'G']
    ])
      expect((await row(name).getByRole('button', { name: /Change$/ }).textContent())?.trim()).toBe(keys);
    await auto.getByRole('button', { name: /Change$/ }).click();
    await page.keyboard.press('Control+t');
    await auto.getByText('Move Ctrl+T from New Tab?').waitFor();
    expect(await auto.getByTestId('shortcut-conflict').textContent()).toContain('Already used by: New Tab.');
    await screens(page, 'shortcuts-conflict', [
      [1400, 900],
      [1024, 700]
    ]);
    await auto.getByRole('button', { name: 'Move' }).click();
    expect((await auto.getByRole('button', { name: /Change$/ }).textContent())?.trim()).toBe('Ctrl+T');
    expect((await row('New Tab').getByRole('button', { name: /Change$/ }).textContent())?.trim()).toBe('No keys');
    expect(await row('New Tab').getByTestId('shortcut-moved').textContent()).toBe('No keys: Ctrl+T moved to Toggle Auto Scroll');
    await row('New Tab').scrollIntoViewIfNeeded();
    await screens(page, 'shortcuts-moved', [[1400, 900]]);
    // A fixed shortcut's keys are not taken.
    const down = row('Vim: Move Down');
    await down.getByRole('button', { name: /Change$/ }).click();
    await page.keyboard.press('Shift+?');
    await down.getByText('That shortcut cannot change: choose other keys.').waitFor();
    expect(await down.getByRole('button', { name: 'Save' }).isDisabled()).toBe(true);
    await down.getByRole('button', { name: 'Cancel' }).click();
    await closeDialog(page);

    // Ctrl+T toggles auto-scroll now and opens no new-tab dialog.
    const resume = page.getByRole('button', { name: 'Resume auto-scroll' });
    expect(await resume.getAttribute('title')).toBe('Resume auto-scroll (Ctrl+T)');
    const before = await resume.getAttribute('aria-pressed');
    await page.locator('body').click({ position: { x: 700, y: 5 } });
    await page.keyboard.press('Control+t');
    await waitUntil('auto-scroll toggled', async () => (await resume.getAttribute('aria-pressed')) !== before);
    expect(await page.locator('dialog[open]').count()).toBe(0);
    await page.keyboard.press('Control+t');
    await waitUntil('auto-scroll toggled back', async () => (await resume.getAttribute('aria-pressed')) === before);

    // Back to the defaults: Ctrl+T opens a new tab again.
    const again = await openSettings(page, 'Shortcuts');
    await again.getByRole('button', { name: 'Reset All to Defaults' }).click();
    expect((await again.locator('li[data-shortcut="tabs.new"]').getByRole('button', { name: /Change$/ }).textContent())?.trim()).toBe('Ctrl+T');
    await closeDialog(page);
  });

  it('runs the MCP server: REST on its port, a port change moves it, the test client lists and calls tools', async () => {
    // The test client's status is an answer, connected or not.
    const statusAnswers: number[] = [];
    const onStatus = (r: import('playwright-core').Response) => {
      if (r.url().endsWith('/ipc/get_mcp_test_client_status')) statusAnswers.push(r.status());
    };
    page.on('response', onStatus);
    const d = await openSettings(page, 'MCP');
    await waitUntil('the test client asked', () => statusAnswers.length > 0);
    page.off('response', onStatus);
    expect(statusAnswers.every((s) => s === 200)).toBe(true);
    await d.getByRole('checkbox', { name: 'Enable MCP Server' }).check();
    const port = await freePort();
    const portField = d.getByLabel('Port', { exact: true });
    await portField.fill(String(port));
    await portField.press('Tab');
    // The page says the server runs once the back end's status is in, with
    // the addresses that carry the token: the status is held back here to
    // see what the page shows meanwhile.
    let asked = false;
    let release = () => {};
    const released = new Promise<void>((r) => (release = r));
    await page.route(
      '**/ipc/get_mcp_server_status',
      async (route) => {
        asked = true;
        await released;
        await route.continue();
      },
      { times: 1 }
    );
    await d.getByRole('button', { name: 'Start Server' }).click();
    await waitUntil('the status asked after the start', () => asked);
    try {
      expect(await d.getByTestId('mcp-running').count()).toBe(0);
    } finally {
      release();
    }
    await d.getByText(`MCP Server Running on port ${port}`).waitFor();
    // The REST route at the address the page shows (with whatever it carries).
    const restUrl = async (route: string) => {
      const u = new URL(String(await pageValue(page, 'p.mcp.httpUrl')));
      u.hostname = '127.0.0.1';
      u.pathname = route;
      return u;
    };
    const tabsAt = async () => ((await (await fetch(await restUrl('/api/tabs'))).json()) as { tabs: { name: string }[] }).tabs;
    expect((await tabsAt()).map((t) => t.name)).toContain('Main');
    await screens(page, 'settings-mcp');

    const moved = await freePort();
    await portField.fill(String(moved));
    await portField.press('Tab');
    await d.getByText(`MCP Server Running on port ${moved}`).waitFor();
    await waitUntil('the server on the new port', async () => (await restUrl('/')).port === String(moved) && (await fetch(await restUrl('/api/tabs')).then((r) => r.ok, () => false)));
    expect((await tabsAt()).map((t) => t.name)).toContain('Main');
    await expect(fetch(`http://127.0.0.1:${port}/api/tabs`)).rejects.toThrow();

    // A new token: the old address is refused at once, the one the page now
    // shows answers, and so does the test client below.
    const oldUrl = await restUrl('/api/tabs');
    expect(oldUrl.searchParams.get('token')).toMatch(/^[0-9a-f]{64}$/);
    await d.getByRole('button', { name: 'Rotate Token' }).click();
    await page.getByText('New access token in force').waitFor();
    const newUrl = await restUrl('/api/tabs');
    expect(newUrl.searchParams.get('token')).not.toBe(oldUrl.searchParams.get('token'));
    await d.getByTestId('mcp-running').getByText(`token=${newUrl.searchParams.get('token')}`).first().waitFor();
    expect((await fetch(oldUrl)).status).toBe(401);
    expect((await fetch(newUrl)).ok).toBe(true);
    const bare = new URL(newUrl);
    bare.search = '';
    expect((await fetch(bare)).status).toBe(401);

    await d.getByRole('tab', { name: 'MCP Client' }).click();
    await d.getByRole('button', { name: 'Connect', exact: true }).click();
    const tools = d.getByTestId('mcp-client-tools').getByRole('listitem');
    await waitUntil('seven tools', async () => (await tools.count()) === 7);
    expect(await tools.locator('code').allTextContents()).toEqual(['get_tabs', 'get_logs', 'query_logs', 'add_pin', 'add_marker', 'get_pins', 'get_markers']);
    await screens(page, 'settings-mcp-client');
    await d.getByRole('button', { name: 'Test get_tabs' }).click();
    const tool = dialog(page, 'Test Tool: get_tabs');
    await tool.getByRole('button', { name: 'Execute Tool' }).click();
    await tool.getByTestId('mcp-tool-result').filter({ hasText: 'Main' }).waitFor();
    await screens(page, 'mcp-test-tool');
    // Escape closes the top dialog only.
    await page.keyboard.press('Escape');
    await tool.waitFor({ state: 'detached' });
    expect(await d.isVisible()).toBe(true);
    expect(await page.evaluate(() => document.activeElement?.getAttribute('aria-label'))).toBe('Test get_tabs');
    await d.getByRole('button', { name: 'Disconnect' }).click();
    await d.getByRole('tab', { name: 'MCP Server' }).click();
    await d.getByRole('button', { name: 'Stop Server' }).click();
    await d.getByText('MCP Server Stopped').waitFor();
    await closeDialog(page);
  });

  it('composes feedback in the mail program through the opener', async () => {
    await page.locator('footer').getByRole('button', { name: 'Send feedback' }).click();
    const d = dialog(page, 'Send Feedback');
    await d.waitFor();
    await d.getByRole('button', { name: 'Bug Report' }).click();
    await d.getByRole('textbox', { name: 'Message' }).fill('The tab bar & the rows');
    await screens(page, 'feedback');
    await d.getByRole('textbox', { name: 'Message' }).press('Control+Enter');
    await d.waitFor({ state: 'detached' });
    await waitUntil('the opener', () => opener.opened().length === 2);
    const url = new URL(opener.opened()[1]);
    expect(url.protocol).toBe('mailto:');
    expect(url.searchParams.get('subject')).toBe('[Brindlex Feedback] Bug Report');
    expect(url.searchParams.get('body')).toMatch(/^The tab bar & the rows\n\n---\nApp: Brindlex\nVersion: .+\nBuild: .+\nPlatform: Linux \(.+\)$/);
  });

  it('renames, limits, moves a source, re-parses on a new pipeline and pipes lines to a file', async () => {
    let d = await openTabSettings(page, 'General');
    const name = d.getByLabel('Tab Name');
    await name.fill('Renamed');
    await name.press('Tab');
    await page.getByRole('tab', { name: 'Renamed' }).waitFor();
    const backendName = async () => ((await app.ipc<{ id: string; name: string }[]>('get_all_tab_sources')).find((t) => t.id === tabId) ?? {}).name;
    expect(await backendName()).toBe('Renamed');
    const limit = d.getByLabel('Maximum Logs');
    await limit.fill('500');
    await limit.press('Tab');
    expect(await limit.inputValue()).toBe('1000');
    await d.getByRole('checkbox', { name: 'Enable automatic format detection' }).uncheck();
    await waitUntil('detection off', async () => (await app.ipc<{ type: string }>('get_auto_detect_status', { tabId })).type === 'disabled');
    await screens(page, 'tab-general');
    await feedTcp(sourcePort, Array.from({ length: 1200 }, (_, i) => `level=info msg=line${i}`));
    await waitUntil('the limit', async () => (await app.ipc<{ log_count: number }>('get_tab_stats', { tabId })).log_count === 1000);
    await page.waitForTimeout(300);
    expect((await app.ipc<{ log_count: number }>('get_tab_stats', { tabId })).log_count).toBe(1000);

    await d.getByRole('navigation').getByRole('button', { name: 'Sources' }).click();
    await d.getByRole('button', { name: 'Edit source' }).click();
    await d.getByLabel('Bind address').selectOption('[::]');
    await d.getByRole('button', { name: 'Confirm changes' }).click();
    await waitUntil('the listener on every address', async () =>
      (await app.ipc<{ bind_address?: string }[]>('list_tab_sources', { tabId })).some((s) => s.bind_address === '[::]')
    );
    expect((await app.ipc<{ bind_address?: string }[]>('list_tab_sources', { tabId })).map((s) => s.bind_address)).toEqual(['[::]']);
    await screens(page, 'tab-sources');

    await d.getByRole('navigation').getByRole('button', { name: 'Fields' }).click();
    await screens(page, 'tab-fields');

    await d.getByRole('navigation').getByRole('button', { name: 'Pipeline' }).click();
    await d.getByLabel('Select Pipeline').selectOption({ label: 'Logfmt' });
    await d.getByTestId('pipeline-card').filter({ hasText: 'Logfmt' }).waitFor();
    const parsed = async () => {
      const logs = await app.ipc<unknown[]>('get_tab_logs', { tabId });
      return logs.length > 0 && logs.every((l) => JSON.stringify(l).includes('"msg":"line'));
    };
    await waitUntil('the re-parse', parsed);
    await screens(page, 'tab-pipeline');

    await d.getByRole('navigation').getByRole('button', { name: 'Piping' }).click();
    await d.getByRole('checkbox', { name: 'Enable Log Piping' }).check();
    const path = d.getByLabel('Log Output File Path');
    await path.fill('relative.log');
    await path.press('Tab');
    await d.getByText('Enter a full path, starting with /').waitFor();
    const pipeFile = join(work, 'piped.log');
    let sent = pipeCall(page);
    await path.fill(pipeFile);
    await path.press('Tab');
    await sent;
    await screens(page, 'tab-piping');
    await feedTcp(sourcePort, ['level=info msg=piped-one']);
    await waitUntil('the piped line', () => existsSync(pipeFile) && readFileSync(pipeFile, 'utf8').includes('piped-one'));
    sent = pipeCall(page);
    await d.getByRole('checkbox', { name: 'Enable Log Piping' }).uncheck();
    await sent;
    await feedTcp(sourcePort, ['level=info msg=not-piped']);
    await waitUntil('the line stored', async () => JSON.stringify(await app.ipc('get_tab_logs', { tabId })).includes('not-piped'));
    expect(readFileSync(pipeFile, 'utf8')).not.toContain('not-piped');
    sent = pipeCall(page);
    await d.getByRole('checkbox', { name: 'Enable Log Piping' }).check();
    await sent;
    await closeDialog(page);
  });

  it('keeps the font, the piping and the switched-off detection over a restart', async () => {
    // What the restart must keep is in the settings file before the program
    // ends: the page's write of the last piping change may still be on its
    // way (the piping call answers first), and a page closed before that
    // write lands leaves the file without it.
    const kept = () => {
      const s = app.settingsOnDisk();
      const tab = ((s['brindlex_tabs_state'] as { tabs?: [string, Record<string, unknown>][] } | undefined)?.tabs ?? []).find(([id]) => id === tabId)?.[1];
      return {
        fontSize: (s['app.settings.v1'] as { fontSize?: number } | undefined)?.fontSize,
        pipeLogsEnabled: tab?.pipeLogsEnabled,
        pipeLogsPath: tab?.pipeLogsPath,
        autoDetectEnabled: tab?.autoDetectEnabled
      };
    };
    const wanted = { fontSize: 16, pipeLogsEnabled: true, pipeLogsPath: join(work, 'piped.log'), autoDetectEnabled: false };
    await waitUntil('the settings to keep on disk', () => JSON.stringify(kept()) === JSON.stringify(wanted));
    await page.close();
    await app.stop();
    app = await startApp({ home: app.home, binary: program, env });
    page = await browser.open(app.url);
    await page.setViewportSize({ width: 1400, height: 900 });
    await page.getByRole('tab', { name: 'Renamed' }).waitFor();
    await waitUntil('the font', async () => (await page.evaluate(() => document.documentElement.style.getPropertyValue('--log-font-size'))) === '16px');
    await waitUntil('the source again', async () => (await app.ipc<unknown[]>('list_tab_sources', { tabId })).length === 1);
    expect((await app.ipc<{ type: string }>('get_auto_detect_status', { tabId })).type).toBe('disabled');
    await feedTcp(sourcePort, ['level=info msg=after-restart']);
    await waitUntil('piped after the restart', () => readFileSync(join(work, 'piped.log'), 'utf8').includes('after-restart'));
  });

  it('finds an update at start, downloads it with progress, installs it over the program and restarts into it', async () => {
    await waitUntil('the download', () => pageValue<boolean>(page, 'p.updates.readyToInstall'), 30_000);
    const progress = await pageValue<{ downloaded: number; total: number }>(page, '({ ...p.updates.progress })');
    expect(progress).toEqual({ downloaded: fixture.package.length, total: fixture.package.length });
    expect(await page.getByTestId('update-dot').count()).toBe(1);
    const d = await openSettings(page, 'Updates');
    await d.getByText('Update Ready').waitFor();
    await d.getByText('Version 9.0.0').waitFor();
    await screens(page, 'settings-updates');
    const pid = app.pid;
    await d.getByRole('button', { name: 'Install & Restart' }).click();
    expect(await app.waitExit()).toBe(0);
    expect(readFileSync(program).equals(fixture.package)).toBe(true);
    expect(statSync(program).mode & 0o100).toBeTruthy();
    expect(readFileSync(join(work, 'ran.txt'), 'utf8').split('\n')[0]).toBe(`pid ${pid}`);
  });
});
