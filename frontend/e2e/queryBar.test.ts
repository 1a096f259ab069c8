// The query bar on the headless program with an access-log tab: what is
// typed is what runs, no completion list opens after Enter, numbers in text
// fields compare as numbers (the rows found showing their lines' own times
// and the lines), fields whose values are all different are listed, and a
// query that does not parse says why, under the column it names.

import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import type { Page } from 'playwright-core';
import { openMainWindow, schemeShots, waitUntil, type MainWindow } from './harness';

// Combined access lines: each client once, the responses in turn.
const RESPONSES = ['200', '404', '500', '200', '503', '301', '200', '502'];
const LINES = Array.from({ length: 48 }, (_, i) => {
  const second = String(i % 60).padStart(2, '0');
  return `203.0.113.${i + 1} - - [15/Jan/2024:10:00:${second} +0000] "GET /item/${i} HTTP/1.1" ${RESPONSES[i % RESPONSES.length]} ${100 + i} "-" "curl/8.5.0"`;
});
const FIVES = LINES.filter((l) => / 5\d\d \d+ "/.test(l)).length;

interface Probe {
  manager: { getState(id: string): { searchTerm: string; logs: { Structured?: { fields?: Record<string, unknown> } }[]; fieldAggregation: Map<string, Map<string, number>> } | null };
}

describe('query bar', () => {
  let main: MainWindow;
  let page: Page;
  let tabId: string;

  const box = () => page.getByRole('combobox', { name: 'Query' });
  const rows = () => page.locator('[data-log-id]');
  const popup = () => page.getByTestId('completion-popup');
  // What the page holds for the tab: its query, the responses of its rows
  // and how many response values the aggregation counted.
  const probe = () =>
    page.evaluate((id) => {
      const s = (window as unknown as { __brindlexPage: Probe }).__brindlexPage.manager.getState(id)!;
      return {
        query: s.searchTerm,
        responses: s.logs.map((l) => String(l.Structured?.fields?.response ?? '')),
        counted: s.fieldAggregation.get('response')?.size ?? 0
      };
    }, tabId);
  const responses = async () => (await probe()).responses;
  const search = () => page.getByRole('button', { name: 'Search', exact: true });

  async function expectRun(query: string, count: number) {
    await waitUntil(`the query ${query} sent`, async () => (await probe()).query === query);
    await waitUntil(`${count} entries for ${query}`, async () => (await probe()).responses.length === count);
    // All of them fit the window: each is a row.
    await waitUntil(`${count} rows for ${query}`, async () => (await rows().count()) === count);
  }

  beforeAll(async () => {
    main = await openMainWindow({ viewport: { width: 1400, height: 900 } });
    page = main.page;
    tabId = await main.newTab('Access', 10_000);
    await main.parseWith(tabId, { id: '20000000-0000-0000-0000-000000000045', name: 'Access', processorId: '00000000-0000-0000-0000-000000000003' });
    await main.fill(tabId, LINES, 'the access lines');
    await waitUntil('the aggregation of response', async () => (await probe()).counted === 6);
  });

  afterAll(async () => {
    await main?.close();
  });

  it('runs response = 5* typed quickly with the completion list open', async () => {
    await box().click();
    await box().fill('');
    await page.keyboard.type('response = 5');
    // The list made for that text: its values.
    await waitUntil('the values of response in the list', async () => ((await popup().count()) > 0 ? ((await popup().textContent()) ?? '').includes('500') : false));
    // One more key and Enter, well within the pause before the list is made again.
    await page.keyboard.type('*');
    await page.keyboard.press('Enter');
    expect(await box().inputValue()).toBe('response = 5*');
    await expectRun('response = 5*', FIVES);
    expect(await popup().count()).toBe(0);
    expect((await responses()).every((r) => r.startsWith('5'))).toBe(true);
  });

  it('opens no list after Enter on response >= 500 typed at 30 ms a key', async () => {
    await box().click();
    await box().fill('');
    await page.keyboard.type('response >= 500', { delay: 30 });
    await page.keyboard.press('Enter');
    await expectRun('response >= 500', FIVES);
    // Well past the pause after the last key, in which a list asked for
    // before Enter would open over the results.
    await page.waitForTimeout(600);
    expect(await popup().count(), 'a list after Enter').toBe(0);
    expect(await box().inputValue()).toBe('response >= 500');
  });

  it('keeps the 5xx rows for response >= 500 on the access fields, which are text', async () => {
    // The search button: a completion list the pause may open is not taken.
    await box().fill('response >= 500');
    await search().click();
    await expectRun('response >= 500', FIVES);
    expect((await responses()).sort()).toEqual(LINES.map((l) => l.split('" ')[1].split(' ')[0]).filter((r) => r >= '500').sort());
    // A row for each 5xx line and no other: the line's own time (each line
    // has its own second), not marked as the arrival time, and the line
    // itself as the summary.
    const shown = await rows().evaluateAll((els) =>
      els.map((e) => {
        const time = e.querySelector('.log-row-time');
        return { time: time?.textContent ?? '', arrival: time?.classList.contains('arrival') ?? false, line: e.querySelector('.log-row-summary')?.textContent ?? '' };
      })
    );
    const fives = LINES.flatMap((line, i) => (/ 5\d\d \d+ "/.test(line) ? [{ time: `[10:00:${String(i).padStart(2, '0')}.000]`, arrival: false, line }] : []));
    const byLine = (a: { line: string }, b: { line: string }) => a.line.localeCompare(b.line);
    expect(shown.sort(byLine)).toEqual(fives.sort(byLine));
    await box().fill('response < 300');
    await search().click();
    await expectRun('response < 300', LINES.filter((l) => / [12]\d\d \d+ "/.test(l)).length);
  });

  it('lists a field whose values are all different, which can be starred and hidden from there', async () => {
    const client = page.getByTestId('sidebar').locator('[data-testid="sidebar-field"][data-field="clientip"]');
    await client.waitFor({ timeout: 20_000 });
    expect(await client.textContent()).toContain('too many to count');
    await box().fill('');
    await box().press('Enter');
    await schemeShots(page, 'sidebar-all-distinct');
    await client.getByRole('button', { name: 'Favorite' }).click();
    await client.getByRole('button', { name: 'Unfavorite' }).waitFor();
  });

  it('says in its own words why a query does not parse, the caret under the column named', async () => {
    await box().fill('level = error AND');
    await search().click();
    const error = page.locator('#query-error');
    await error.waitFor();
    const text = (await error.textContent())!;
    expect(text.split('\n')[0]).toBe('Parse error: line 1, column 18: expected a field or a value after AND');
    // The caret line: the marker under the 18th character of the text.
    expect(text.split('\n')[2]).toBe(' '.repeat(2 + 17) + '^');
    await schemeShots(page, 'query-parse-error');
    await box().fill('');
    await box().press('Enter');
    await error.waitFor({ state: 'detached' });
  });

  it('says why a query that parses is not read as written, and finds what it found before', async () => {
    const error = page.locator('#query-error');
    const cases = [
      ['level =', 'Not a comparison: line 1, column 8: expected a value after "="; the words are searched as free text', 'query-note-no-value'],
      ['msg =~ ~"("', 'Regular expression error: line 1, column 11: missing closing parenthesis; the expression matches no value', 'query-note-pattern'],
      ['response >= abc', 'Not a number: line 1, column 13: expected a number after ">=", found abc; the comparison matches no value', 'query-note-number']
    ];
    for (const [query, first, shot] of cases) {
      await box().fill(query);
      await search().click();
      await waitUntil(`the note on ${query}`, async () => ((await error.count()) > 0 ? (await error.textContent())!.split('\n')[0] === first : false), 10_000);
      const lines = (await error.textContent())!.split('\n');
      expect(lines[1]).toBe(`  ${query}`);
      const column = Number(/column (\d+)/.exec(first)![1]);
      expect(lines[2]).toBe(' '.repeat(2 + column - 1) + '^');
      expect(await box().getAttribute('aria-invalid')).toBe('true');
      // Read as before: nothing of the access log holds these words or values.
      await expectRun(query, 0);
      await schemeShots(page, shot);
    }
    // A query read as written takes the note away.
    await box().fill('response >= 500');
    await search().click();
    await error.waitFor({ state: 'detached' });
    await expectRun('response >= 500', FIVES);
  });
});
