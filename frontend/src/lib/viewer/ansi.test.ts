import { afterEach, describe, expect, it, vi } from 'vitest';
import { render } from '@testing-library/svelte';
import { AnsiScanner, ansiPlain, nextPart, parseAnsi, PART_RUNS } from './ansi';
import AnsiText from './AnsiText.svelte';

const E = '\u001b[';
const runs = (text: string) => parseAnsi(text).map((r) => [r.text, r.classes]);

describe('terminal colours', () => {
  it.each<[string, string, [string, string][]]>([
    ['no escape', 'plain text', [['plain text', '']]],
    ['red then reset', `${E}31mred${E}0m plain`, [['red', 'ansi-fg-red'], [' plain', '']]],
    ['a later foreground replaces', `${E}31m${E}32mG`, [['G', 'ansi-fg-green']]],
    ['codes in one sequence', `${E}1;4;93;41mX`, [['X', 'ansi-bold ansi-underline ansi-fg-bright-yellow ansi-bg-red']]],
    ['bright background', `${E}104mX`, [['X', 'ansi-bg-bright-blue']]],
    ['ESC[m is a reset', `${E}31ma${E}mb`, [['a', 'ansi-fg-red'], ['b', '']]],
    ['39 and 49 restore the default colours', `${E}31;42ma${E}39mb${E}49mc`, [['a', 'ansi-fg-red ansi-bg-green'], ['b', 'ansi-bg-green'], ['c', '']]],
    ['22 ends bold and dim', `${E}1;2;3ma${E}22mb`, [['a', 'ansi-bold ansi-dim ansi-italic'], ['b', 'ansi-italic']]],
    [
      '23..29 end their attribute',
      `${E}3;4;5;7;8;9ma${E}23;24;25;27;28;29mb`,
      [['a', 'ansi-italic ansi-underline ansi-blink ansi-reverse ansi-hidden ansi-strikethrough'], ['b', '']]
    ],
    ['38;5;n is skipped whole, not read as blink', `${E}38;5;196mX`, [['X', '']]],
    ['48;2;r;g;b is skipped whole', `${E}48;2;1;4;5;1mX`, [['X', 'ansi-bold']]],
    ['unknown codes are ignored', `${E}31;6;53mX`, [['X', 'ansi-fg-red']]],
    ['cursor moves and erase are dropped', `a${E}2K${E}1Ab${E}?25lc`, [['abc', '']]],
    ['an unfinished sequence at the end is dropped', `ok${E}31`, [['ok', '']]],
    ['empty runs are dropped, equal runs joined', `${E}31m${E}0m${E}0ma${E}1m${E}22mb`, [['ab', '']]]
  ])('%s', (_name, text, expected) => {
    expect(runs(text)).toEqual(expected);
  });

  it('gives the text without its sequences', () => {
    expect(ansiPlain(`${E}1mbold${E}0m and ${E}32mgreen`)).toBe('bold and green');
  });

  it('draws markup between codes as text, never as elements', () => {
    const text = `${E}31m<img src=x onerror=alert(1)>${E}0m<b>x</b>`;
    const { container } = render(AnsiText, { text });
    expect(container.querySelector('img')).toBeNull();
    expect(container.querySelector('b')).toBeNull();
    expect(container.textContent).toBe('<img src=x onerror=alert(1)><b>x</b>');
    const span = container.querySelector('.ansi-text > span');
    expect(span?.className).toBe('ansi-fg-red');
    expect(span?.textContent).toBe('<img src=x onerror=alert(1)>');
    // Only our spans: the text's own and the run's.
    expect([...container.querySelectorAll('*')].map((e) => `${e.tagName} ${e.className}`)).toEqual(['SPAN ansi-text', 'SPAN ansi-fg-red']);
  });

  it('draws control characters inside and between runs as LogText marks them', () => {
    const text = `a\u202eb${E}32mc\u0007d${E}0me`;
    const { container } = render(AnsiText, { text });
    const marks = [...container.querySelectorAll('.log-ctl')].map((m) => [m.textContent, m.getAttribute('title'), m.parentElement!.className]);
    expect(marks).toEqual([
      ['RLO', 'U+202E', 'ansi-text'],
      ['BEL', 'U+0007', 'ansi-fg-green']
    ]);
    expect(container.querySelector('.ansi-fg-green')!.textContent).toBe('cBELd');
    expect(container.textContent).toBe('aRLObcBELde');
    // The unstyled part is drawn as LogText draws it: text nodes and marks.
    const nodes = (parent: Node) =>
      [...parent.childNodes].filter((c) => c.nodeType !== 8).map((c) => [c.nodeName, c.textContent, (c as Element).className ?? null]);
    const logText = [
      ['#text', 'a', null],
      ['SPAN', 'RLO', 'log-ctl'],
      ['#text', 'b', null]
    ];
    expect(nodes(container.querySelector('.ansi-text')!).slice(0, 3)).toEqual(logText);
    // No character that acts is left in the page's text.
    expect(container.textContent).not.toMatch(/[\u202e\u0007]/);
  });

  it('draws a text again when it changes', async () => {
    const { container, rerender } = render(AnsiText, { text: `${E}31mred${E}0m` });
    await rerender({ text: `${E}34mblue${E}0m tail` });
    const shown = container.querySelector('.ansi-text')!;
    expect([...shown.childNodes].map((c) => [c.nodeName, c.textContent])).toEqual([
      ['SPAN', 'blue'],
      ['#text', ' tail']
    ]);
    expect(shown.querySelector('span')!.className).toBe('ansi-fg-blue');
    await rerender({ text: 'plain' });
    expect(container.querySelector('.ansi-text')).toBeNull();
    expect(container.textContent).toBe('plain');
  });
});

describe('a long coloured text', () => {
  afterEach(() => {
    vi.useRealTimers();
    vi.unstubAllGlobals();
  });

  // A line of `n` runs in seven colours, every tenth ending in a blank.
  const coloured = (n: number) => {
    let line = '';
    for (let k = 0; k < n; k++) line += `${E}${31 + (k % 7)}mx${k}${k % 10 === 9 ? ' ' : ''}`;
    return line;
  };

  it.each([
    ['one run a take', 1],
    ['three runs a take', 3],
    ['a part a take', PART_RUNS]
  ])('is read in steps as it is at once (%s)', (_what, step) => {
    // (the same colour twice joins two pieces into one run across a step)
    for (const text of [coloured(50), `${E}31ma${E}31mb${E}32mc${E}0m d`, `${E}1mbold${E}22m and ${E}4mline`]) {
      for (const limit of [Infinity, 7]) {
        const scanner = new AnsiScanner(text, limit);
        const read = [];
        while (!scanner.done) read.push(...scanner.take(step));
        expect(read).toEqual(parseAnsi(text, limit));
      }
    }
  });

  it('is cut into parts that end where a line may end', () => {
    const scanner = new AnsiScanner(coloured(3 * PART_RUNS));
    const parts: number[] = [];
    while (!scanner.done) {
      const part = nextPart(scanner);
      parts.push(part.length);
      if (!scanner.done) expect(part.at(-1)!.text).toMatch(/ $/);
    }
    expect(parts.reduce((a, b) => a + b, 0)).toBe(3 * PART_RUNS);
    expect(parts.length).toBe(3);
    // Without a blank, a part is a quarter longer, and no longer.
    let blankless = '';
    for (let k = 0; k < 2 * PART_RUNS; k++) blankless += `${E}${31 + (k % 7)}mx`;
    expect(nextPart(new AnsiScanner(blankless))).toHaveLength(PART_RUNS + PART_RUNS / 4);
  });

  it('shows its first part in colour at once, the rest as plain text that takes its colours near the view', async () => {
    vi.useFakeTimers();
    const observed: Element[] = [];
    let report: ((entries: { target: Element; isIntersecting: boolean }[]) => void) | null = null;
    vi.stubGlobal(
      'IntersectionObserver',
      class {
        constructor(callback: (entries: { target: Element; isIntersecting: boolean }[]) => void) {
          report = callback;
        }
        observe(el: Element) {
          observed.push(el);
        }
        unobserve() {}
        disconnect() {}
      }
    );
    const text = coloured(4 * PART_RUNS);
    const { container } = render(AnsiText, { text });
    const shown = container.querySelector('.ansi-text')!;
    const spans = () => shown.querySelectorAll('.ansi-part > span').length;
    // The first part only, in colour.
    expect(shown.querySelectorAll('.ansi-part')).toHaveLength(1);
    const first = spans();
    expect(first).toBeGreaterThanOrEqual(PART_RUNS);
    await vi.runAllTimersAsync();
    // All of the text is there; the parts after the first hold plain text.
    const parts = shown.querySelectorAll('.ansi-part');
    expect(parts.length).toBeGreaterThan(1);
    expect(shown.textContent).toBe(ansiPlain(text));
    expect(spans()).toBe(first);
    expect(observed).toHaveLength(parts.length);
    // A part near the view takes its colours, one that leaves it gives them up.
    report!([{ target: parts[2], isIntersecting: true }]);
    await vi.runAllTimersAsync();
    expect(parts[2].querySelectorAll('span').length).toBeGreaterThan(0);
    report!([{ target: parts[0], isIntersecting: false }]);
    await vi.runAllTimersAsync();
    expect(parts[0].querySelectorAll('span')).toHaveLength(0);
    expect(shown.textContent).toBe(ansiPlain(text));
  });
});
