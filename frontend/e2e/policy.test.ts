// The page policy in Chromium, with the front end built into the program and
// with a small site built in by the same tool: the app starts without a
// violation, an inline script one space off its hash does not run, and a
// script from an https address is refused while fetching from one is allowed.
import { spawn } from 'node:child_process';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import type { Page } from 'playwright-core';
import { openBrowser, startApp, waitUntil, type Browser, type RunningApp } from './harness';

const SITE_SERVER =
  process.env.BRINDLEX_ASSET_SITE_SERVER ?? join(dirname(fileURLToPath(import.meta.url)), '..', '..', 'build', 'tests', 'asset-site-server');

interface Violation {
  directive: string;
  blocked: string;
}

// Every policy violation of the page's documents, recorded from before the
// first script of the page runs.
async function recordViolations(browser: Browser) {
  await browser.context.addInitScript(() => {
    const w = window as unknown as { violations: unknown[] };
    w.violations = [];
    document.addEventListener('securitypolicyviolation', (e) =>
      w.violations.push({ directive: e.violatedDirective, blocked: e.blockedURI })
    );
  });
}

const violations = (page: Page) =>
  page.evaluate(() => (window as unknown as { violations: Violation[] }).violations);

// The embedded test site on its own server; `tampered` serves the copy whose
// inline script has one more space, under the original's hashes.
async function startSite(tampered: boolean) {
  const child = spawn(SITE_SERVER, tampered ? ['--tampered'] : [], { stdio: ['ignore', 'pipe', 'pipe'] });
  let out = '';
  child.stdout!.on('data', (d) => (out += d.toString()));
  child.stderr!.on('data', (d) => (out += d.toString()));
  let url = '';
  await waitUntil('the asset site', () => {
    if (child.exitCode !== null) throw new Error(`the asset site server ended:\n${out}`);
    url = /asset site ready: (\S+)/.exec(out)?.[1] ?? '';
    return url !== '';
  });
  return {
    url,
    stop: () =>
      new Promise<void>((resolve) => {
        if (child.exitCode !== null) return resolve();
        child.on('exit', () => resolve());
        child.kill('SIGTERM');
      })
  };
}

describe('the page policy', () => {
  let app: RunningApp;
  let browser: Browser;
  beforeAll(async () => {
    // The files built into the program, not the development folder.
    app = await startApp({ env: { BRINDLEX_FRONTEND_DIR: '' } });
    browser = await openBrowser();
    await recordViolations(browser);
  });
  afterAll(async () => {
    await browser?.close();
    await app?.stop();
    app?.remove();
  });

  it('lets the built-in app start without a violation, under the hashed policy', async () => {
    const res = await fetch(`${app.origin}/`);
    const policy = res.headers.get('content-security-policy') ?? '';
    expect(policy).toMatch(/^default-src 'self'; script-src 'self' 'unsafe-inline'( 'sha256-[A-Za-z0-9+/]+=*')+; /);
    for (const route of ['/', '/pipeline-config?id=p1&tabId=t1']) {
      const page = await browser.open(`${app.origin}${route}#token=${app.token}`);
      expect(await violations(page)).toEqual([]);
      await page.close();
    }
  });

  it('refuses a script from an https address but lets the page fetch from one', async () => {
    const page = await browser.open(app.url);
    const outcome = await page.evaluate(async () => {
      const w = window as unknown as { violations: Violation[] };
      const script = document.createElement('script');
      script.src = 'https://127.0.0.1:9/outside.js';
      const failed = new Promise<boolean>((r) => script.addEventListener('error', () => r(true)));
      document.head.appendChild(script);
      await failed;
      // A refused connection, but no policy violation.
      const fetched = await fetch('https://127.0.0.1:9/data').then(
        () => 'answered',
        () => 'network error'
      );
      return { fetched, violations: w.violations };
    });
    expect(outcome.violations).toEqual([{ directive: 'script-src-elem', blocked: 'https://127.0.0.1:9/outside.js' }]);
    expect(outcome.fetched).toBe('network error');
    await page.close();
  });

  it('runs the hashed inline script of the built-in test site', async () => {
    const site = await startSite(false);
    try {
      const page = await browser.context.newPage();
      await page.goto(site.url);
      await page.waitForSelector('html[data-started="yes"]', { timeout: 30_000 });
      expect(await violations(page)).toEqual([]);
      await page.close();
    } finally {
      await site.stop();
    }
  });

  it('does not start the test site whose inline script is one space off its hash', async () => {
    const site = await startSite(true);
    try {
      const page = await browser.context.newPage();
      await page.goto(site.url);
      await page.waitForFunction(
        () => (window as unknown as { violations: Violation[] }).violations.length > 0,
        undefined,
        { timeout: 30_000 }
      );
      expect(await violations(page)).toEqual([{ directive: 'script-src-elem', blocked: 'inline' }]);
      expect(await page.textContent('#state')).toBe('not started');
      expect(await page.evaluate(() => document.documentElement.dataset.started)).toBeUndefined();
      await page.close();
    } finally {
      await site.stop();
    }
  });
});
