// The shell client and the store service in Chromium against the real
// program: commands, events between windows, big payloads, the store file on
// disk, and stacked modals.
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import type { Page } from 'playwright-core';
import { addHarness, openBrowser, startApp, waitUntil, type Browser, type RunningApp } from './harness';

type H = {
  harness: {
    shell: typeof import('../src/lib/shell');
    heard: Record<string, unknown[]>;
    record: (event: string) => Promise<void>;
    StoreService: typeof import('../src/lib/store').StoreService;
    SettingsService: typeof import('../src/lib/settings.svelte').SettingsService;
    mountModals: () => () => void;
  };
};

let app: RunningApp;
let browser: Browser;
let main: Page;
let child: Page;

beforeAll(async () => {
  app = await startApp({ settings: { 'app.settings.v1': { mcpPort: 3100 }, other: 'kept' } });
  browser = await openBrowser();
  main = await browser.open(app.url);
  child = await browser.open(await app.openWindow('pipeline-config', '/pipeline-config'));
  await addHarness(main);
  await addHarness(child);
});
afterAll(async () => {
  await browser?.close();
  await app?.stop();
  app?.remove();
});

describe('commands', () => {
  it('a refusal rejects with the back end text', async () => {
    const text = await main.evaluate(() =>
      (window as unknown as H).harness.shell.invoke('close_tab', { tabId: 'nope' }).then(
        () => 'resolved',
        (e) => `${String(e)} | ${e.message}`
      )
    );
    expect(text).toBe('Tab nope not found | Tab nope not found');
  });
});

describe('events', () => {
  it('back-end events and a page emit reach every window, the sender too', async () => {
    for (const page of [main, child]) {
      await page.evaluate(async () => {
        const h = (window as unknown as H).harness;
        await h.record('pipeline-updated');
        await h.shell.ready();
      });
    }
    await child.evaluate(() =>
      (window as unknown as H).harness.shell.emit('pipeline-updated', { pipeline: { id: 'p1' } })
    );
    await app.ipc('plugin:event|emit', { event: 'pipeline-updated', payload: { pipeline: { id: 'p2' } } });
    for (const page of [main, child]) {
      await page.waitForFunction(() => (window as unknown as H).harness.heard['pipeline-updated'].length === 2);
      expect(await page.evaluate(() => (window as unknown as H).harness.heard['pipeline-updated'])).toEqual([
        { pipeline: { id: 'p1' } },
        { pipeline: { id: 'p2' } }
      ]);
    }
  });

  it('a 20 MB payload arrives intact', async () => {
    await main.evaluate(() => (window as unknown as H).harness.record('big-one'));
    const text = 'é"\\\n'.repeat(1000) + 'x'.repeat(20 * 1024 * 1024);
    await app.ipc('plugin:event|emit', { event: 'big-one', payload: { text } });
    await main.waitForFunction(() => (window as unknown as H).harness.heard['big-one'].length === 1, null, {
      timeout: 60_000
    });
    const got = await main.evaluate(() => {
      const t = ((window as unknown as H).harness.heard['big-one'][0] as { text: string }).text;
      return { length: t.length, head: t.slice(0, 8), tail: t.slice(-4) };
    });
    expect(got).toEqual({ length: text.length, head: text.slice(0, 8), tail: 'xxxx' });
  });
});

describe('the store file', () => {
  it('a burst of patches reaches the disk in few saves, ending with the last merged record', async () => {
    const counts = await main.evaluate(async () => {
      const h = (window as unknown as H).harness;
      // Count what reaches the bridge: saves, and calls on their way at once.
      const bridge = new h.shell.BridgeTransport(sessionStorage.getItem('brindlex_token') ?? '');
      let saves = 0;
      let inFlight = 0;
      let maxInFlight = 0;
      h.shell.setTransport({
        connect: (sink, onOpen) => bridge.connect(sink, onOpen),
        async invoke(command, args) {
          if (!command.startsWith('plugin:store|')) return bridge.invoke(command, args);
          if (command === 'plugin:store|save') saves++;
          maxInFlight = Math.max(maxInFlight, ++inFlight);
          try {
            return await bridge.invoke(command, args);
          } finally {
            inFlight--;
          }
        }
      });
      const store = new h.StoreService();
      const settings = new h.SettingsService(() => store);
      await settings.init();
      // (the load opens the file and reads its entries at once; the writes
      // that follow are what is watched)
      maxInFlight = 0;
      const before = saves;
      for (let i = 0; i < 1000; i++) settings.savePatch({ fontSize: 10 + (i % 7), sidebarWidth: 200 + i + 0.4 });
      await store.settled();
      return { saves: saves - before, maxInFlight };
    });
    expect(counts.saves).toBeLessThanOrEqual(2);
    // never two writes on their way at once
    expect(counts.maxInFlight).toBe(1);
    expect(app.settingsOnDisk()['app.settings.v1']).toEqual({ mcpPort: 3100, fontSize: 15, sidebarWidth: 1199 });
    expect(app.settingsOnDisk().other).toBe('kept');
  });

  it('two windows write different keys; reload and delete reach the disk', async () => {
    const write = (page: Page, key: string, value: unknown) =>
      page.evaluate(
        async ([k, v]) => {
          const h = (window as unknown as H).harness;
          const store = new h.StoreService();
          await store.set(k as string, v);
        },
        [key, value]
      );
    await Promise.all([write(main, 'uiState', { fontSize: 13 }), write(child, 'themeSettings', { preference: 'dark' })]);
    const disk = app.settingsOnDisk();
    expect(disk.uiState).toEqual({ fontSize: 13 });
    expect(disk.themeSettings).toEqual({ preference: 'dark' });

    // The main window's store reads what the other window saved after a reload.
    const seen = await main.evaluate(async () => {
      const h = (window as unknown as H).harness;
      const store = new h.StoreService();
      await store.init();
      const before = await store.get('tutorialState');
      await new h.StoreService().set('tutorialState', { isActive: true });
      await store.reload();
      const after = await store.get('tutorialState');
      await store.delete('themeSettings');
      return { before, after };
    });
    expect(seen).toEqual({ before: null, after: { isActive: true } });
    expect(app.settingsOnDisk().themeSettings).toBeUndefined();
    expect(app.settingsOnDisk().tutorialState).toEqual({ isActive: true });
  });
});

describe('modals', () => {
  it('stacked modals close one per Escape, and keep focus and text selection inside', async () => {
    // The main page opens its own "Create New Tab" on a first start: close it first.
    await main.getByRole('heading', { name: 'Create New Tab' }).waitFor({ timeout: 20_000 });
    await main.keyboard.press('Escape');
    await main.waitForFunction(() => document.querySelectorAll('dialog[open]').length === 0);
    await main.evaluate(() => (window as unknown as H).harness.mountModals());
    await main.waitForSelector('dialog[open]');
    expect(await main.locator('dialog[open]').count()).toBe(2);
    const upper = main.getByLabel('upper field');
    await upper.click();
    await main.keyboard.type('typed');
    expect(await upper.inputValue()).toBe('typed');
    await main.getByTestId('upper-text').selectText();
    expect(await main.evaluate(() => String(window.getSelection()))).toBe('Select this text.');
    expect(await main.evaluate(() => getComputedStyle(document.body).overflow)).toBe('hidden');

    await main.keyboard.press('Escape');
    await waitUntil('one modal', async () => (await main.locator('dialog[open]').count()) === 1);
    expect((await main.getByTestId('open-state').textContent())?.trim()).toBe('lower');
    await main.keyboard.press('Escape');
    await waitUntil('no modal', async () => (await main.locator('dialog[open]').count()) === 0);
    expect(await main.evaluate(() => getComputedStyle(document.body).overflow)).not.toBe('hidden');
  });
});
