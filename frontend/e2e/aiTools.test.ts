// The AI pattern tools and the two single-editor pages against the real
// program, a fake LLM service on loopback and the system credential store:
// runs inside a private D-Bus session with an unlocked keyring
// (tests/e2e/with_keyring.sh; CTest runs it as frontend_e2e_keyring). The
// custom kind points at the fake directly, the hosted kinds reach it through
// BRINDLEX_LLM_ENDPOINTS. One program, one browser and one main window for
// the file; the last case restarts the program on the same home.

import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { readdirSync, readFileSync } from 'node:fs';
import { join } from 'node:path';
import type { Page } from 'playwright-core';
import { feedTcp as feed, freePort, openBrowser, screens as shot, startApp, waitUntil, type Browser, type RunningApp } from './harness';
import { closedPort, fenced, startFakeLlm, type FakeLlm } from './fakeLlm';

const SERVICE = 'co.corvath.brindlex';
const DOCKER_JSON = '00000000-0000-0000-0001-000000000002';
const LOGFMT = '00000000-0000-0000-0000-000000000002';

interface StoredTab {
  name?: string;
  pipelineId?: string;
  pipeline?: { id?: string; steps?: { processorId: string; inputFromField?: string }[]; multilineRule?: { startPattern?: string; patternType?: string } | null };
}

const schema = (parser_type: object, more: object = {}) => ({ name: 'Orders', description: 'Order service lines', fields: [], parser_type, ...more });

describe.runIf(process.env.BRINDLEX_KEYRING_SESSION === '1')('AI pattern tools and the single-editor pages', () => {
  let llm: FakeLlm;
  let app: RunningApp;
  let browser: Browser;
  let main: Page;
  const env = () => ({ BRINDLEX_LLM_ENDPOINTS: JSON.stringify({ anthropic: llm.url, openai: llm.url }) });

  // A window of `label` at `route`: the token the program gave that label,
  // on any route of its page.
  const tokens = new Map<string, string>();
  async function routeUrl(label: string, route: string): Promise<string> {
    if (!tokens.has(label)) {
      const url = await app.openWindow(label, `/${label}`);
      tokens.set(label, new URLSearchParams(new URL(url).hash.slice(1)).get('token')!);
    }
    return `${app.origin}${route}#token=${tokens.get(label)}`;
  }

  async function setLlm(settings: object, custom?: object) {
    await main.evaluate(
      ([s, c]) => {
        localStorage.setItem('llm-settings', JSON.stringify(s));
        if (c) localStorage.setItem('llm-custom-config', JSON.stringify(c));
      },
      [settings, custom ?? null] as const
    );
  }
  const custom = (baseUrl = `${llm.url}/custom/v1`) => setLlm({ provider: 'custom', sampleSize: 20 }, { baseUrl, model: 'test-model', apiFormat: 'openai' });

  async function open(label: string, route: string): Promise<Page> {
    const page = await browser.context.newPage();
    page.on('pageerror', (e) => console.error('page error:', e.message));
    await page.setViewportSize({ width: 1400, height: 900 });
    await page.emulateMedia({ colorScheme: 'light' });
    // the page's own close would end its window; keep the page for the checks
    await page.route((url) => url.pathname.endsWith('/ipc/plugin%3Awindow%7Cclose'), (r) => r.fulfill({ status: 200, contentType: 'application/json', body: 'null' }));
    await page.goto(await routeUrl(label, route));
    await page.waitForSelector('html[data-ready]');
    return page;
  }

  const patternArea = (page: Page) => page.getByLabel('Grok Pattern', { exact: true });
  const detectButton = (page: Page) => page.getByRole('button', { name: 'Auto-detect Pattern' });

  beforeAll(async () => {
    llm = await startFakeLlm();
    app = await startApp({ env: env() });
    // the keyring is the session's, shared with the other browser files: no key to begin with
    for (const user of ['llm-api-key', 'llm-api-key-anthropic', 'llm-api-key-openai', 'llm-api-key-gemini', 'llm-api-key-custom'])
      await app.ipc('plugin:keyring|delete_password', { service: SERVICE, user }).catch(() => undefined);
    browser = await openBrowser();
    await browser.context.grantPermissions(['clipboard-read', 'clipboard-write'], { origin: app.origin });
    main = await browser.open(app.url);
  });
  afterAll(async () => {
    await browser?.close();
    await app?.stop();
    app?.remove();
    await llm?.stop();
  });

  it('the custom kind fills the pattern and the blank name from at most the sample size of lines', async () => {
    await custom();
    const page = await open('processor-editor', '/processor-editor');
    try {
      await page.getByTestId('processor-editor').waitFor();
      await page.getByText('Cloud LLM (custom)').waitFor();
      await shot(page, 'processor-editor-new');
      const lines = Array.from({ length: 30 }, (_, i) => `ORD-${i + 1} qty=${i + 1}`);
      await page.getByLabel('Test input').fill(['', ...lines, ''].join('\n'));
      llm.clear();
      llm.reply({ kind: 'openai', content: fenced(schema({ type: 'grok', pattern: 'ORD-%{INT:order} qty=%{INT:qty}' })) });
      await detectButton(page).click();
      await page.getByText('Pattern updated!').waitFor();
      expect(await patternArea(page).inputValue()).toBe('ORD-%{INT:order} qty=%{INT:qty}');
      expect(await page.getByPlaceholder('My Custom Parser').inputValue()).toBe('Orders');
      expect(await page.getByPlaceholder('Optional description').inputValue()).toBe('Order service lines');

      expect(llm.requests).toHaveLength(1);
      const r = llm.requests[0];
      expect(r.path).toBe('/custom/v1/chat/completions');
      expect(r.body.model).toBe('test-model');
      expect(r.headers.authorization).toBeUndefined();
      const prompt = JSON.stringify(r.body.messages);
      expect(prompt).toContain('ORD-20 qty=20');
      expect(prompt).not.toContain('ORD-21 qty=21');

      // a name typed by the user stays
      await page.getByPlaceholder('My Custom Parser').fill('Mine');
      llm.reply({ kind: 'openai', content: fenced(schema({ type: 'grok', pattern: 'ORD-%{INT:n}' })) });
      await detectButton(page).click();
      await waitUntil('the second pattern', async () => (await patternArea(page).inputValue()) === 'ORD-%{INT:n}');
      expect(await page.getByPlaceholder('My Custom Parser').inputValue()).toBe('Mine');
    } finally {
      await page.close();
    }
  });

  it('service failures end as alerts with the program\'s texts; a json answer gives advice; a regex answer is no grok pattern', async () => {
    await custom();
    const page = await open('processor-editor', '/processor-editor');
    try {
      await page.getByTestId('processor-editor').waitFor();
      await page.getByLabel('Test input').fill('ORD-1 qty=1');
      const alert = page.getByTestId('ai-error');
      const closed = await closedPort();
      const cases: { setup: () => Promise<void>; want: RegExp; shot?: string }[] = [
        { setup: async () => llm.reply({ status: 401, body: '{"error":"invalid api key"}' }), want: /^API error: HTTP 401.*invalid api key/, shot: 'ai-error' },
        { setup: async () => llm.reply({ status: 500, body: 'upstream broke' }), want: /^API error: HTTP 500.*upstream broke/ },
        { setup: async () => custom(`http://127.0.0.1:${closed}/v1`), want: /^Network error: Connection failed to .*is the server running\?/ },
        { setup: async () => (await custom(), llm.reply({ kind: 'openai', content: fenced(schema({ type: 'json' })) })), want: /^Detected JSON format\. Consider switching to JSON parser type\.$/ },
        { setup: async () => llm.reply({ kind: 'openai', content: fenced(schema({ type: 'regex', pattern: '(?<n>\\d+)' })) }), want: /^No pattern available for detected format "regex"$/ },
        { setup: async () => llm.reply({ kind: 'openai', content: '<b>not json</b> <img src=x onerror=alert(1)>' }), want: /<img src=x onerror=alert\(1\)>/ }
      ];
      for (const c of cases) {
        await c.setup();
        await detectButton(page).click();
        await alert.waitFor();
        expect((await alert.textContent())!.trim()).toMatch(c.want);
        if (c.shot) await shot(page, c.shot);
        await alert.getByRole('button', { name: 'Dismiss' }).click();
        await alert.waitFor({ state: 'detached' });
      }
      // the answer was shown as text: no element came of it
      expect(await page.locator('img[src="x"]').count()).toBe(0);
      expect(await patternArea(page).inputValue()).toBe('');
    } finally {
      await page.close();
    }
  });

  it('Refine with AI on a stored processor: the missed lines sent, the pattern replaced, debug output shown and copied', async () => {
    await custom();
    const stored = await app.ipc<{ id: string }>('save_processor', { request: { name: 'Refine me', type: 'grok', pattern: '%{INT:n} %{WORD:w}' } });
    const page = await open('processor-editor', `/processor-editor?id=${stored.id}`);
    try {
      await page.getByTestId('editor-title').getByText('Refine me').waitFor();
      await page.getByLabel('Test input').fill('12 apples\nbad line here');
      await page.getByRole('button', { name: 'Test', exact: true }).click();
      await page.getByText('No match').waitFor();
      llm.clear();
      llm.reply({ kind: 'openai', content: fenced(schema({ type: 'grok', pattern: '%{GREEDYDATA:text}' })) });
      await page.getByRole('button', { name: 'Refine with AI' }).click();
      await page.getByText('Pattern updated!').waitFor();
      expect(await patternArea(page).inputValue()).toBe('%{GREEDYDATA:text}');
      expect(await page.getByText('No match').count()).toBe(0);
      const prompt = JSON.stringify(llm.requests[0].body.messages);
      expect(prompt).toContain('bad line here');
      expect(prompt).toContain('%{INT:n} %{WORD:w}');

      await page.getByRole('button', { name: 'Show Debug' }).click();
      const debug = page.getByTestId('ai-debug');
      await debug.getByText('Prompt sent to LLM').waitFor();
      expect(await debug.textContent()).toContain('bad line here');
      await shot(page, 'ai-debug');
      await debug.getByRole('button', { name: 'Copy LLM Response' }).click();
      await waitUntil('the answer on the clipboard', async () => (await page.evaluate(() => navigator.clipboard.readText())).includes('GREEDYDATA'));
      await page.getByRole('button', { name: 'Hide Debug' }).click();
      await debug.waitFor({ state: 'detached' });

      // saving the stored processor keeps the page
      await page.getByTestId('save-button').click();
      await page.getByText('Processor updated').waitFor();
      const list = await app.ipc<{ id: string; pattern?: string }[]>('list_processors');
      expect(list.find((p) => p.id === stored.id)?.pattern).toBe('%{GREEDYDATA:text}');
    } finally {
      await page.close();
    }
  });

  it('an unknown processor id is an alert; no provider configured, no AI button', async () => {
    await setLlm({ provider: 'openai' });
    const page = await open('processor-editor', '/processor-editor?id=nope-404');
    try {
      await page.getByTestId('route-error').getByText('Processor not found: nope-404').waitFor();
      await shot(page, 'processor-editor-error');
      await page.goto(await routeUrl('processor-editor', '/processor-editor'));
      await page.getByTestId('processor-editor').waitFor();
      await page.getByText('Regex is slower than Grok').or(page.getByText('Use %{PATTERN:field} syntax.')).first().waitFor();
      expect(await detectButton(page).count()).toBe(0);
    } finally {
      await page.close();
    }
  });

  it('an Anthropic key from the credential store reaches the service and no log', async () => {
    const key = 'sk-ant-e2e-secret-4242';
    await app.ipc('plugin:keyring|set_password', { service: SERVICE, user: 'llm-api-key-anthropic', password: key });
    await setLlm({ provider: 'anthropic' });
    const page = await open('processor-editor', '/processor-editor');
    try {
      await page.getByText('Cloud LLM (anthropic)').waitFor();
      await page.getByLabel('Test input').fill('ORD-1 qty=1');
      llm.clear();
      llm.reply({ kind: 'anthropic', content: fenced(schema({ type: 'grok', pattern: 'ORD-%{INT:o}' })) });
      await detectButton(page).click();
      await page.getByText('Pattern updated!').waitFor();
      expect(llm.requests[0].path).toBe('/v1/messages');
      expect(llm.requests[0].headers['x-api-key']).toBe(key);
      expect(app.output()).not.toContain(key);
      const logs = join(app.dataDir, 'logs');
      for (const f of readdirSync(logs, { recursive: true }) as string[]) {
        const text = (() => {
          try {
            return readFileSync(join(logs, f), 'utf8');
          } catch {
            return '';
          }
        })();
        expect(text, f).not.toContain(key);
      }
    } finally {
      await page.close();
      // the keyring is the session's, shared with the other browser files
      await app.ipc('plugin:keyring|delete_password', { service: SERVICE, user: 'llm-api-key-anthropic' });
    }
  });

  describe('the tab pipeline editor', () => {
    let port: number;
    let alpha: string;
    let beta: string;
    const stored = (id: string) => ((app.settingsOnDisk()['brindlex_tabs_state'] as { tabs?: [string, StoredTab][] } | undefined)?.tabs ?? []).find(([t]) => t === id)?.[1];
    const total = async (tabId: string) => (await app.ipc<{ total: number }>('query_logs_window', { tabId, messageField: 'message', direction: 'latest', limit: 10 })).total;
    const entries = async (tabId: string) => JSON.stringify((await app.ipc<{ logs: unknown[] }>('query_logs_window', { tabId, messageField: 'message', direction: 'latest', limit: 10 })).logs);

    beforeAll(async () => {
      port = await freePort();
      const ids = await main.evaluate(async (p) => {
        const h = (globalThis as unknown as { __brindlexPage: { tabs: { createTab(o: object): Promise<{ id: string }> }; closeNewTab(): void } }).__brindlexPage;
        const a = await h.tabs.createTab({ name: 'Alpha', sources: [{ type: 'tcp', enabled: true, tcp: { port: p, bind_address: '127.0.0.1' } }] });
        const b = await h.tabs.createTab({ name: 'Beta' });
        h.closeNewTab();
        return [a.id, b.id];
      }, port);
      [alpha, beta] = ids;
      await app.ipc('add_tab_source', { tabId: alpha, sourceType: { type: 'tcp', port, bind_address: '127.0.0.1' } });
      await waitUntil('both tabs stored', () => !!stored(alpha) && !!stored(beta));
    });

    it('an unknown tab is an alert', async () => {
      const page = await open('pipeline-editor', '/pipeline-editor?tabId=nope');
      try {
        await page.getByTestId('route-error').getByText('Tab not found: nope').waitFor();
        await shot(page, 'tab-pipeline-error');
      } finally {
        await page.close();
      }
    });

    it('opens without restoring anything; Auto-detect Format builds the wrapper and logfmt steps for that tab only', async () => {
      await custom();
      const page = await open('pipeline-editor', `/pipeline-editor?tabId=${alpha}`);
      const sent: string[] = [];
      page.on('request', (r) => {
        const m = /\/ipc\/([^?]+)/.exec(new URL(r.url()).pathname);
        if (m) sent.push(decodeURIComponent(m[1]));
      });
      try {
        await page.reload();
        await page.getByRole('heading', { name: 'Pipeline Steps' }).waitFor();
        await page.getByText('Alpha').first().waitFor();
        expect(sent.filter((c) => ['create_tab', 'set_tab_pipeline', 'add_tab_source', 'import_file_content'].includes(c))).toEqual([]);

        await page.getByPlaceholder('Paste sample log lines here to test the pipeline...').fill('{"log":"level=info msg=up\\n","stream":"stdout","time":"2024-01-01T00:00:00Z"}');
        llm.clear();
        llm.reply({ kind: 'openai', content: fenced(schema({ type: 'logfmt' }, { wrapper: { wrapper_type: 'docker-json', content_field: 'log', envelope_fields: [] } })) });
        await page.getByRole('button', { name: 'Auto-detect Format' }).click();
        await page.getByText('Format detected and pipeline configured!').waitFor();
        await waitUntil('two steps', async () => (await page.getByTestId('tab-step').count()) === 2);
        await waitUntil('the test ran', async () => (await page.getByTestId('tab-results').count()) === 1);
        await shot(page, 'tab-pipeline-detected');
        await waitUntil('the tab record follows', () => (stored(alpha)?.pipeline?.steps ?? []).length === 2);
        expect(stored(alpha)!.pipeline!.steps!.map((s) => [s.processorId, s.inputFromField ?? null])).toEqual([
          [DOCKER_JSON, null],
          [LOGFMT, 'log']
        ]);
        expect(stored(beta)?.pipeline?.steps?.length ?? 0).not.toBe(2);

        // rows by keyboard: Alt+ArrowDown moves the first step down
        await page.getByRole('button', { name: /^Step 1: drag to reorder/ }).focus();
        await page.keyboard.press('Alt+ArrowDown');
        await waitUntil('the order swapped', () => stored(alpha)?.pipeline?.steps?.[0]?.processorId === LOGFMT);
        await page.getByRole('button', { name: /^Step 1: drag to reorder/ }).focus();
        await page.keyboard.press('Alt+ArrowDown');
        await waitUntil('the order back', () => stored(alpha)?.pipeline?.steps?.[0]?.processorId === DOCKER_JSON);
      } finally {
        await page.close();
      }
    });

    it('twenty quick edits of the start pattern: the tab parses with the last, also after a restart', async () => {
      const page = await open('pipeline-editor', `/pipeline-editor?tabId=${alpha}`);
      try {
        await page.getByRole('heading', { name: 'Pipeline Steps' }).waitFor();
        await page.getByRole('checkbox', { name: 'Multiline Accumulator' }).check();
        await page.getByLabel('Pattern Type').selectOption('regex');
        const start = page.getByLabel('Start Pattern');
        await start.fill('');
        // the 19-character prefix would start an entry at every line
        await start.pressSequentially('^ENTRY [0-9]+ start$', { delay: 50 });
        await shot(page, 'tab-pipeline-multiline');
        await waitUntil('the record has the last edit', () => stored(alpha)?.pipeline?.multilineRule?.startPattern === '^ENTRY [0-9]+ start$');
      } finally {
        await page.close();
      }
      const lines = ['ENTRY 1 start', 'ENTRY 2 start-ish continuation', 'ENTRY 3 start'];
      await feed(port, lines);
      await waitUntil('the last line stored', async () => (await entries(alpha)).includes('ENTRY 3 start'));
      expect(await total(alpha)).toBe(2);
      expect(await total(beta)).toBe(0);

      // restart on the same home: the main window restores the edited pipeline
      await app.stop();
      const home = app.home;
      app = await startApp({ home, env: env() });
      tokens.clear();
      await main.close();
      main = await browser.open(app.url);
      await main.getByRole('tab', { name: 'Alpha' }).waitFor();
      expect(stored(alpha)?.pipeline?.multilineRule?.startPattern).toBe('^ENTRY [0-9]+ start$');
      await waitUntil('the restored listener', async () => {
        try {
          await feed(port, []);
          return true;
        } catch {
          return false;
        }
      });
      const before = await total(alpha);
      await feed(port, ['ENTRY 4 start', 'ENTRY 5 start-ish continuation', 'ENTRY 6 start']);
      await waitUntil('the last line stored again', async () => (await entries(alpha)).includes('ENTRY 6 start'));
      expect((await total(alpha)) - before).toBe(2);
    });
  });
});
