// Real syslog lines on the real program: each row takes its level from the
// line's priority (its colour, the sidebar's counts of "level", a level
// filter), and a quoted phrase finds text of the line that no field kept.
// Logs whose records span lines (a Java stack trace, a Python traceback)
// are detected on their import and shown one row a record, with its level.
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { readFileSync } from 'node:fs';
import { fileURLToPath } from 'node:url';
import type { Page } from 'playwright-core';
import { openMainWindow, screens, waitUntil, type MainWindow } from './harness';

interface Probe {
  manager: { getState(id: string): { logs: unknown[]; fieldAggregation: Map<string, Map<string, number>> } | null };
}

// As logger and rsyslog send them: "<PRI>" then the RFC 3164 header. (The
// sidebar counts a field's values while they are at most half the entries.)
const LINES = [
  '<11>Dec 16 10:00:01 web-1 nginx[812]: upstream timed out while reading response header',
  '<156>Dec 16 10:00:02 web-1 backup[90]: disk usage at 91 % on /var',
  '<14>Dec 16 10:00:03 web-1 sshd[4410]: Accepted publickey for deploy from 10.0.0.7 port 51234',
  '<15>Dec 16 10:00:04 web-1 app[77]: cache warmed in 120 ms',
  '<10>Dec 16 10:00:05 web-1 kernel: Out of memory: Killed process 2231 (java)',
  '<13>Dec 16 10:00:06 web-1 logger: deploy 42 finished',
  '<11>Dec 16 10:00:07 web-1 nginx[812]: connect() failed while connecting to upstream',
  '<14>Dec 16 10:00:08 web-1 sshd[4410]: Disconnected from user deploy 10.0.0.7 port 51234',
  '<12>Dec 16 10:00:09 web-1 backup[90]: retrying upload of chunk 17',
  '<15>Dec 16 10:00:10 web-1 app[77]: cache hit ratio 0.93'
];

// The level each row is coloured by, in row order.
const levelsOfRows = (page: Page) =>
  page
    .locator('[data-log-id]')
    .evaluateAll((els) =>
      els
        .sort((a, b) => Number(a.getAttribute('data-index')) - Number(b.getAttribute('data-index')))
        .map((el) => [...el.classList].find((c) => c.startsWith('border-sev-'))?.slice('border-sev-'.length) ?? '')
    );

describe('syslog lines', () => {
  let main: MainWindow;
  let page: Page;
  let tabId: string;

  const rows = () => page.locator('[data-log-id]');
  const rowLevels = () => levelsOfRows(page);
  const levelCounts = () =>
    page.evaluate((id) => {
      const counts = (window as unknown as { __brindlexPage: Probe }).__brindlexPage.manager.getState(id)?.fieldAggregation.get('level');
      return counts ? Object.fromEntries([...counts].sort()) : {};
    }, tabId);

  beforeAll(async () => {
    main = await openMainWindow({ viewport: { width: 1400, height: 700 } });
    page = main.page;
    tabId = await main.newTab('Syslog', 1000);
    await main.parseWith(tabId, { id: '20000000-0000-0000-0000-000000000053', name: 'Syslog', processorId: '00000000-0000-0000-0001-000000000003' });
    await main.fill(tabId, LINES, 'the syslog lines');
  });

  afterAll(async () => {
    await main?.close();
  });

  it('colours each row by its priority and counts the levels', async () => {
    await waitUntil('a row per line', async () => (await rows().count()) === LINES.length);
    expect(await rowLevels()).toEqual(['error', 'warn', 'info', 'debug', 'fatal', 'info', 'error', 'info', 'warn', 'debug']);
    await waitUntil('the levels counted', async () => Object.keys(await levelCounts()).length === 5);
    expect(await levelCounts()).toEqual({ debug: 2, error: 2, fatal: 1, info: 3, warn: 2 });
    // The sidebar lists the field with its values.
    await page.getByRole('button', { name: /^level\b/ }).first().click();
    await page.getByText('error', { exact: true }).first().waitFor();
    await screens(page, 'syslog-levels', [[1400, 700]]);
    await page.setViewportSize({ width: 1400, height: 700 });
  });

  it('keeps the error rows for level = "error", and finds a phrase between fields', async () => {
    const box = page.getByRole('combobox', { name: 'Query' });
    await box.fill('level = "error"');
    await box.press('Enter');
    await waitUntil('the two error rows', async () => (await rows().count()) === 2);
    expect(await rowLevels()).toEqual(['error', 'error']);
    // "web-1 nginx" spans the host and the program: only the line holds it.
    await box.fill('"web-1 nginx"');
    await box.press('Enter');
    await waitUntil('the two nginx rows', async () => (await rows().count()) === 2);
    await box.fill('');
    await box.press('Enter');
    await waitUntil('every row again', async () => (await rows().count()) === LINES.length);
  });
});

// Level words as Java, PostgreSQL, PHP and nginx write them, each row
// coloured by its word (not by its first letter); and an access line's
// quoted agent shown, filtered and found as the text between its quotes.
describe('level words and quoted values', () => {
  let main: MainWindow;
  let page: Page;

  const WORDS: [string, string][] = [
    ['FINE', 'debug'],
    ['FINER', 'debug'],
    ['FINEST', 'trace'],
    ['CONFIG', 'info'],
    ['SEVERE', 'fatal'],
    ['PANIC', 'fatal'],
    ['DETAIL', 'info'],
    ['LOG', 'info'],
    ['EMERGENCY', 'fatal'],
    ['ALERT', 'fatal'],
    ['notice', 'info'],
    ['emerg', 'fatal'],
    ['FAILED', 'unknown']
  ];
  const ACCESS = Array.from(
    { length: 6 },
    (_, i) =>
      `192.0.2.${10 + i} - - [18/Dec/2026:01:12:${10 + i} +0000] "GET /p/${i} HTTP/1.1" 200 512 "${i % 2 ? '-' : 'http://ref.example/p1'}" "${i % 3 ? 'Mozilla/5.0 (X11; Linux x86_64)' : 'curl/8.5.0'}"`
  );

  const rows = () => page.locator('[data-log-id]');
  const rowLevels = () => levelsOfRows(page);

  beforeAll(async () => {
    main = await openMainWindow({ viewport: { width: 1400, height: 700 } });
    page = main.page;
  });

  afterAll(async () => {
    await main?.close();
  });

  it('colours each row by its level word', async () => {
    const tabId = await main.newTab('Levels', 1000);
    await main.parseWith(tabId, { id: '20000000-0000-0000-0000-000000000061', name: 'JSON', processorId: '00000000-0000-0000-0000-000000000001' });
    await main.fill(
      tabId,
      WORDS.map(([word], i) => JSON.stringify({ time: `2026-12-18T01:00:${String(i).padStart(2, '0')}Z`, level: word, msg: `a ${word} line` })),
      'the level lines'
    );
    await waitUntil('a row per line', async () => (await rows().count()) === WORDS.length);
    expect(await rowLevels()).toEqual(WORDS.map(([, level]) => level));
    await screens(page, 'level-words', [[1400, 700]]);
    await page.setViewportSize({ width: 1400, height: 700 });
  });

  it('finds a quoted agent as the row shows it', async () => {
    const tabId = await main.newTab('Access', 1000);
    await main.parseWith(tabId, { id: '20000000-0000-0000-0000-000000000062', name: 'Apache', processorId: '00000000-0000-0000-0000-000000000003' });
    await main.fill(tabId, ACCESS, 'the access lines');
    await waitUntil('a row per line', async () => (await rows().count()) === ACCESS.length);
    await rows().first().click();
    await screens(page, 'quoted-values', [[1400, 700]]);
    await page.setViewportSize({ width: 1400, height: 700 });
    const grep = ACCESS.filter((l) => l.includes('"curl/8.5.0"')).length;
    // The sidebar's "=" on the value as it is listed writes it as it is.
    await page.getByRole('button', { name: /^agent\b/ }).first().click();
    const value = page.locator('[data-testid="sidebar-panels"] [title="curl/8.5.0"]');
    await value.first().waitFor();
    await value.first().locator('..').getByRole('button', { name: 'Include this value' }).click();
    const box = page.getByRole('combobox', { name: 'Query' });
    await waitUntil('the filter in the query', async () => (await box.inputValue()) === 'agent="curl/8.5.0"');
    await waitUntil('the curl rows', async () => (await rows().count()) === grep);
    // Typed as it is seen.
    await box.fill('agent = "curl/8.5.0"');
    await box.press('Enter');
    await waitUntil('the curl rows again', async () => (await rows().count()) === grep);
  });
});

// A Spring Boot log with Java stack traces and a Django log with Python
// tracebacks (the files of the formats table), each imported into a tab
// without a pipeline: the import detects the format and its rule joins each
// record's lines, so the tab shows one row a record, coloured by its level.
describe('records over several lines', () => {
  let main: MainWindow;
  const file = (path: string) =>
    readFileSync(fileURLToPath(new URL(path, import.meta.url)), 'utf8')
      .split('\n')
      .filter((l) => l.trim() !== '');

  beforeAll(async () => {
    main = await openMainWindow({ viewport: { width: 1400, height: 700 } });
  });
  afterAll(async () => {
    await main?.close();
  });

  it.each([
    [
      'Java',
      '../../tests/app/formats/spring_boot_trace.log',
      'Spring Boot',
      ['info', 'info', 'info', 'error', 'warn', 'info', 'info'],
      'at org.example.ledger.fx.Currencies.parse(Currencies.java:38)',
      'java-records'
    ],
    [
      'Python',
      '../static/examples/django.log',
      'Django',
      ['info', 'info', 'debug', 'debug', 'info', 'info', 'warn', 'error', 'error', 'info'],
      "KeyError: 'CHF'",
      'python-records'
    ]
  ])('shows a %s log one row a record with its level', async (name, path, pipeline, levels, trace, shot) => {
    const page = main.page;
    const lines = file(path);
    const tabId = await main.newTab(name, 1000);
    await page.getByRole('tab', { name: new RegExp(name) }).click();
    await main.importLines(tabId, lines);
    const rows = page.locator('[data-log-id]');
    await waitUntil('a row a record', async () => (await main.shownCount(tabId)) === levels.length && (await rows.count()) === levels.length);
    const status = await main.app.ipc<{ type?: string }>('get_auto_detect_status', { tabId });
    expect(status.type).toBe('completed');
    // The page's tab takes the pipeline the detection applied.
    const applied = () =>
      page.evaluate(
        (id) =>
          (window as unknown as { __brindlexPage: { tabs: { getTab(id: string): { pipeline?: { name?: string } | null } | undefined } } }).__brindlexPage.tabs.getTab(id)
            ?.pipeline?.name ?? '',
        tabId
      );
    await waitUntil('the pipeline in the page', async () => (await applied()) !== '');
    expect(await applied()).toBe(pipeline);
    expect(await levelsOfRows(page)).toEqual(levels);
    // The error record holds its trace: open it to look at the lines (the
    // detection's notice dismissed first, so that it hides none of them).
    await rows.nth(levels.indexOf('error')).click();
    const notices = page.getByRole('button', { name: 'Dismiss notification' });
    while ((await notices.count()) > 0) await notices.first().click();
    await screens(page, shot, [[1400, 700]]);
    await page.setViewportSize({ width: 1400, height: 700 });
    // Its raw text holds the trace's lines.
    await page.getByRole('button', { name: 'Parser & Raw Log Info' }).first().click();
    const info = page.getByTestId('parse-info');
    await info.getByText(trace).first().waitFor({ timeout: 10_000 });
    // (the dialog's body scrolled to its end, where the raw text is)
    await info.evaluate((el) => {
      const body = el.parentElement!;
      body.scrollTop = body.scrollHeight;
    });
    await screens(page, `${shot}-raw`, [[1400, 700]]);
    await page.keyboard.press('Escape');
    await info.waitFor({ state: 'detached' });
    expect(lines.length).toBeGreaterThan(levels.length);
  });
});
