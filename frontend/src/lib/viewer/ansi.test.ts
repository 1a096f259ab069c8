import { describe, expect, it } from 'vitest';
import { render } from '@testing-library/svelte';
import { ansiPlain, parseAnsi } from './ansi';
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
