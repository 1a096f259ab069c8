// The LLM settings page against the real program and the system credential
// store: runs inside a private D-Bus session with an unlocked keyring
// (tests/e2e/with_keyring.sh sets BRINDLEX_KEYRING_SESSION; CTest runs it as
// frontend_e2e_keyring). The LLM services are a fake on loopback.

import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { mkdtempSync, rmSync } from 'node:fs';
import { createServer, type Server } from 'node:http';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import type { Page } from 'playwright-core';
import { openBrowser, recordingOpener, screens, startApp, waitUntil, type Browser, type RunningApp } from './harness';

const SERVICE = 'co.corvath.brindlex';

describe.runIf(process.env.BRINDLEX_KEYRING_SESSION === '1')('LLM settings with the real credential store', () => {
  let fake: Server;
  let fakePort: number;
  let app: RunningApp;
  let browser: Browser;
  let page: Page;
  const seen: { path: string; key: string }[] = [];
  const work = mkdtempSync(join(tmpdir(), 'brindlex-llm-e2e-'));
  const opener = recordingOpener(work);

  const secret = (user: string) => app.ipc<string | null>('plugin:keyring|get_password', { service: SERVICE, user }).catch(() => null);

  beforeAll(async () => {
    // OpenAI style at /v1/chat/completions, Anthropic style at /v1/messages;
    // the one good key of each, and no key at all on the custom route.
    fake = createServer((req, res) => {
      let body = '';
      req.on('data', (c) => (body += c));
      req.on('end', () => {
        const key = String(req.headers['x-api-key'] ?? req.headers.authorization ?? '').replace(/^Bearer /, '');
        seen.push({ path: req.url ?? '', key });
        const ok = key === 'sk-ant-good' || key === 'sk-good' || (key === '' && req.url === '/custom/v1/chat/completions');
        res.setHeader('Content-Type', 'application/json');
        if (!ok) {
          res.statusCode = 401;
          res.end('invalid x-api-key');
        } else if (req.url?.endsWith('/messages')) {
          res.end(JSON.stringify({ id: 'm', content: [{ type: 'text', text: 'OK' }] }));
        } else {
          res.end(JSON.stringify({ id: 'c', choices: [{ index: 0, message: { role: 'assistant', content: 'OK' } }] }));
        }
      });
    });
    await new Promise<void>((r) => fake.listen(0, '127.0.0.1', () => r()));
    fakePort = (fake.address() as { port: number }).port;
    app = await startApp({
      env: {
        BRINDLEX_LLM_ENDPOINTS: JSON.stringify({ anthropic: `http://127.0.0.1:${fakePort}`, openai: `http://127.0.0.1:${fakePort}` }),
        BRINDLEX_OPENER: opener.program
      }
    });
    // A key of the older single-key layout, left by an earlier version.
    await app.ipc('plugin:keyring|set_password', { service: SERVICE, user: 'llm-api-key', password: 'sk-ant-old' });
    browser = await openBrowser();
    page = await browser.open(app.url);
    await page.setViewportSize({ width: 1400, height: 900 });
  });

  afterAll(async () => {
    await browser?.close();
    await app?.stop();
    app?.remove();
    await new Promise((r) => fake?.close(r));
    rmSync(work, { recursive: true, force: true });
  });

  it('moves the old key into the provider when the keys are first read, verifies, stores and clears keys', async () => {
    // the tab-less start opens "Create New Tab" once the tabs are read: close it after that
    await page.getByRole('dialog', { name: 'Create New Tab' }).waitFor();
    // With automatic detection off (the first start's setting) the page
    // reads no key before one is needed: the old entry is still there.
    expect(await secret('llm-api-key')).toBe('sk-ant-old');
    await page.evaluate(() => (globalThis as unknown as { __brindlexPage: { closeNewTab(): void; openSettings(p: string): void } }).__brindlexPage.closeNewTab());
    await page.locator('footer').getByRole('button', { name: /^Open settings/ }).click();
    const d = page.getByRole('dialog', { name: 'Settings' });
    await d.getByRole('navigation').getByRole('button', { name: 'LLM' }).click();
    await waitUntil('the key migrated', async () => (await secret('llm-api-key-anthropic')) === 'sk-ant-old');
    await waitUntil('the old entry gone', async () => (await secret('llm-api-key')) === null);
    const field = d.getByLabel('API key', { exact: true });
    await waitUntil('the key shown', async () => (await field.inputValue()) === 'sk-ant-old');
    expect(await field.getAttribute('type')).toBe('password');

    // The fake refuses the old key: its text comes back as the result.
    await d.getByRole('button', { name: 'Verify' }).click();
    await d.getByTestId('llm-test-result').filter({ hasText: 'HTTP 401' }).waitFor();
    expect(await d.getByTestId('llm-test-result').textContent()).toContain('invalid x-api-key');

    // A pasted key with a line break is stored trimmed.
    await field.fill('  sk-ant-good\n');
    await field.press('Tab');
    await waitUntil('the new key stored', async () => (await secret('llm-api-key-anthropic')) === 'sk-ant-good');
    await d.getByRole('button', { name: 'Verify' }).click();
    await d.getByTestId('llm-test-result').filter({ hasText: 'Connection successful' }).waitFor();
    expect(seen.at(-1)).toEqual({ path: '/v1/messages', key: 'sk-ant-good' });
    await d.getByRole('button', { name: 'Show API key' }).click();
    expect(await field.getAttribute('type')).toBe('text');
    await screens(page, 'settings-llm-key');

    await d.getByRole('button', { name: 'Clear', exact: true }).click();
    await waitUntil('the key cleared', async () => (await secret('llm-api-key-anthropic')) === null);
    await d.getByText('Get your API key from').waitFor();
    await d.getByRole('link', { name: 'Anthropic Console' }).click();
    await waitUntil('the key page opened', () => opener.opened().includes('https://console.anthropic.com/settings/keys'));
    expect(app.output()).not.toContain('sk-ant-good');
    expect(JSON.stringify(await page.evaluate(() => ({ ...localStorage })))).not.toContain('sk-ant');
  });

  it('moves between providers from the keyboard and tests a keyless custom endpoint', async () => {
    const d = page.getByRole('dialog', { name: 'Settings' });
    await d.getByRole('radio', { name: /^Anthropic/ }).focus();
    await page.keyboard.press('ArrowRight');
    await waitUntil('OpenAI chosen', async () => JSON.parse((await page.evaluate(() => localStorage.getItem('llm-settings'))) ?? '{}').provider === 'openai');
    await d.getByLabel('API key', { exact: true }).fill('sk-good');
    await d.getByLabel('API key', { exact: true }).press('Tab');
    await waitUntil('the OpenAI key stored', async () => (await secret('llm-api-key-openai')) === 'sk-good');
    await d.getByRole('button', { name: 'Verify' }).click();
    await d.getByTestId('llm-test-result').filter({ hasText: 'Connection successful' }).waitFor();
    expect(seen.at(-1)).toEqual({ path: '/v1/chat/completions', key: 'sk-good' });

    await d.getByRole('radio', { name: /^Custom/ }).check();
    const url = d.getByLabel('Base URL');
    await url.fill(`http://127.0.0.1:${fakePort}/custom/v1`);
    await d.getByLabel('Model Name').fill('llama3.2');
    await d.getByLabel('Model Name').press('Tab');
    await d.getByRole('button', { name: 'Test Connection' }).click();
    await d.getByTestId('llm-test-result').filter({ hasText: 'Connection successful' }).waitFor();
    expect(seen.at(-1)).toEqual({ path: '/custom/v1/chat/completions', key: '' });
    await waitUntil('the custom settings stored', async () =>
      JSON.parse((await page.evaluate(() => localStorage.getItem('llm-custom-config'))) ?? '{}').baseUrl === `http://127.0.0.1:${fakePort}/custom/v1`
    );

    // A key may not travel over plain http to a host off this machine.
    await d.getByLabel('API key', { exact: true }).fill('secret');
    await url.fill('http://192.0.2.10:11434/v1');
    await d.getByText('Use https for a remote server, or remove the API key: it would travel unencrypted').waitFor();
    expect(await d.getByRole('button', { name: 'Test Connection' }).isDisabled()).toBe(true);
    await screens(page, 'settings-llm-custom');
  });
});
