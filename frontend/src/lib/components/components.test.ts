import { cleanup, fireEvent, render, screen } from '@testing-library/svelte';
import { createRawSnippet } from 'svelte';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { ICON_NAMES, ICONS } from '$lib/icons';
import { jsonText, tokenizeJsonLine } from '$lib/jsonTokens';
import { openModalCount, pushModal } from '$lib/modalStack';
import { toast, ToastService } from '$lib/toast.svelte';
import Icon from './Icon.svelte';
import JsonView from './JsonView.svelte';
import Modal from './Modal.svelte';
import ToastContainer from './ToastContainer.svelte';

// Components left mounted keep their timers (the copy button's 'Copied'
// reset) running after the test environment is gone.
afterEach(() => cleanup());

describe('icons', () => {
  it('knows the 93 names and draws each as an svg', () => {
    expect(ICON_NAMES).toHaveLength(93);
    for (const name of ICON_NAMES) {
      const { container, unmount } = render(Icon, { name, size: 20 });
      const svg = container.querySelector('svg');
      expect(svg, name).not.toBeNull();
      expect(svg!.getAttribute('width')).toBe('20');
      expect(svg!.getAttribute('fill')).toBe(name.endsWith('.fill') ? 'currentColor' : 'none');
      unmount();
    }
  });

  it("draws what the icon set's own component draws, attribute for attribute and shape for shape", async () => {
    const attributes = (svg: Element) =>
      Object.fromEntries(
        [...svg.attributes].map((a) => [a.name, a.name === 'class' ? a.value.split(/\s+/).filter(Boolean).sort().join(' ') : a.value])
      );
    const tree = (el: Element): unknown => [el.namespaceURI, el.localName, attributes(el), [...el.children].map(tree)];
    const shapes = (svg: Element) => [...svg.children].map(tree);
    for (const name of ICON_NAMES) {
      const ours = render(Icon, { name, size: 20, class: 'text-error' });
      const filled = name.endsWith('.fill');
      const set = (await import(`../../../node_modules/@lucide/svelte/dist/icons/${ICONS[name].name}.svelte`)).default;
      const theirs = render(set, {
        size: 20,
        class: 'inline-block shrink-0 align-middle text-error',
        fill: filled ? 'currentColor' : 'none',
        stroke: filled ? 'none' : 'currentColor',
        strokeWidth: 2,
        'aria-hidden': 'true',
        'data-icon': name
      });
      const a = ours.container.querySelector('svg')!;
      const b = theirs.container.querySelector('svg')!;
      expect(attributes(a), name).toEqual(attributes(b));
      expect(shapes(a), name).toEqual(shapes(b));
      expect(a.children.length, name).toBeGreaterThan(0);
      ours.unmount();
      theirs.unmount();
    }
  });

  it.each(['no-such-icon', 'constructor', '__proto__', ''])('an unknown name %j shows "?"', (name) => {
    const { container } = render(Icon, { name, size: 22 });
    expect(container.querySelector('svg')).toBeNull();
    const mark = container.querySelector('[data-icon="unknown"]') as HTMLElement;
    expect(mark.textContent).toBe('?');
    expect(mark.style.fontSize).toBe('22px');
  });
});

describe('JSON tokens', () => {
  const kinds = (line: string) => tokenizeJsonLine(line).tokens.map((t) => [t.kind, t.text]);
  it.each([
    ['  "a\\"b": "x\\\\",', [['key', '"a\\"b"'], ['punctuation', ':'], ['punctuation', ' '], ['string', '"x\\\\"'], ['punctuation', ',']]],
    ['"k"   : -1.5e+3', [['key', '"k"'], ['punctuation', '   '], ['punctuation', ':'], ['punctuation', ' '], ['number', '-1.5e+3']]],
    ['[true, false, null]', [['punctuation', '['], ['boolean', 'true'], ['punctuation', ','], ['punctuation', ' '], ['boolean', 'false'], ['punctuation', ','], ['punctuation', ' '], ['null', 'null'], ['punctuation', ']']]],
    ['"ends with \\\\"', [['string', '"ends with \\\\"']]]
  ])('%s', (line, expected) => {
    expect(kinds(line)).toEqual(expected);
  });

  it('shows a text captured with its quotes in one pair, keeping the escapes of other texts', () => {
    const strings = (data: unknown) =>
      jsonText(data)
        .split('\n')
        .flatMap((line) => tokenizeJsonLine(line).tokens)
        .filter((t) => t.kind !== 'punctuation')
        .map((t) => t.text);
    expect(strings({ '"k"': '"Mozilla/5.0 (X11; Linux x86_64)"', inner: 'say "hi"', path: '"C:\\x"', line: '"a\nb"', one: '"' })).toEqual([
      '"\\"k\\""',
      '"Mozilla/5.0 (X11; Linux x86_64)"',
      '"inner"',
      '"say \\"hi\\""',
      '"path"',
      '"C:\\x"',
      '"line"',
      '"\\"a\\nb\\""',
      '"one"',
      '"\\""'
    ]);
  });

  it('counts the indent', () => {
    expect(tokenizeJsonLine('    "x"').indent).toBe(4);
  });
});

describe('JSON view', () => {
  it('shows values as text, copies the indented JSON and toggles wrapping', async () => {
    const writeText = vi.fn(async () => {});
    Object.defineProperty(navigator, 'clipboard', { value: { writeText }, configurable: true });
    const data = { html: '<img src=x onerror=alert(1)>', 'q"k': 'a\\' };
    const { container } = render(JsonView, { data });
    expect(container.querySelector('img')).toBeNull();
    const strings = [...container.querySelectorAll('[data-token="string"]')].map((e) => e.textContent);
    expect(strings).toEqual(['"<img src=x onerror=alert(1)>"', '"a\\\\"']);
    const keys = [...container.querySelectorAll('[data-token="key"]')].map((e) => e.textContent);
    expect(keys).toEqual(['"html"', '"q\\"k"']);
    await fireEvent.click(screen.getByTitle('Copy JSON'));
    expect(writeText).toHaveBeenCalledWith(JSON.stringify(data, null, 2));
    expect(await screen.findByText('Copied')).toBeTruthy();
    const wrap = screen.getByTitle('Enable wrap');
    await fireEvent.click(wrap);
    expect(screen.getByTitle('Disable wrap').getAttribute('aria-pressed')).toBe('true');
  });
});

describe('modals', () => {
  it('Escape closes the most recent of stacked modals, one per press', () => {
    const closed: string[] = [];
    const popLower = pushModal(() => closed.push('lower'));
    const popUpper = pushModal(() => {
      closed.push('upper');
      popUpper();
    });
    expect(document.body.style.overflow).toBe('hidden');
    const press = () => window.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape', cancelable: true }));
    press();
    expect(closed).toEqual(['upper']);
    popLower();
    expect(openModalCount()).toBe(0);
    expect(document.body.style.overflow).toBe('');
    // With nothing open Escape passes on.
    const event = new KeyboardEvent('keydown', { key: 'Escape', cancelable: true });
    window.dispatchEvent(event);
    expect(event.defaultPrevented).toBe(false);
    expect(closed).toEqual(['upper']);
  });

  it('renders its frame, closes from the close button, the backdrop, and the footer buttons', async () => {
    const onClose = vi.fn();
    const onCancel = vi.fn();
    const onSave = vi.fn();
    const children = createRawSnippet(() => ({ render: () => '<p>Body text</p>' }));
    const { container } = render(Modal, { isOpen: true, title: 'Edit', onClose, onCancel, onSave, children });
    expect(screen.getByRole('heading', { name: 'Edit' })).toBeTruthy();
    await fireEvent.click(screen.getByText('Body text'));
    expect(onClose).not.toHaveBeenCalled();
    await fireEvent.click(screen.getByLabelText('Close modal'));
    expect(onClose).toHaveBeenCalledTimes(1);
    await fireEvent.click(container.querySelector('dialog')!);
    expect(onClose).toHaveBeenCalledTimes(2);
    await fireEvent.click(screen.getByText('Cancel'));
    expect(onCancel).toHaveBeenCalledTimes(1);
    expect(onClose).toHaveBeenCalledTimes(3);
    await fireEvent.click(screen.getByText('Save'));
    expect(onSave).toHaveBeenCalledTimes(1);
    expect(onClose).toHaveBeenCalledTimes(3);
  });

  it.each([
    ['Tab', { key: 'Tab', code: 'Tab' }, 'Close modal'],
    ['Shift+Tab (WebKitGTK)', { key: 'Unidentified', code: 'Tab', shiftKey: true }, 'Save']
  ])('takes the focus back into its round with %s when a control that went away left it on the body', (_name, init, to) => {
    // (jsdom lays nothing out: every control counts as shown)
    const shown = vi.spyOn(Element.prototype, 'getClientRects').mockReturnValue([{}] as unknown as DOMRectList);
    try {
      render(Modal, { isOpen: true, title: 'Edit', onClose: vi.fn(), onCancel: vi.fn(), onSave: vi.fn() });
      (document.activeElement as HTMLElement | null)?.blur();
      expect(document.activeElement).toBe(document.body);
      const event = new KeyboardEvent('keydown', { ...init, bubbles: true, cancelable: true });
      document.body.dispatchEvent(event);
      expect(event.defaultPrevented).toBe(true);
      const now = document.activeElement as HTMLElement;
      expect(now.getAttribute('aria-label') ?? now.textContent!.trim()).toBe(to);
    } finally {
      shown.mockRestore();
    }
  });
});

describe('toast container', () => {
  it('lists the toasts as text, with a close button each, and lets go when removed', async () => {
    const toasts = new ToastService();
    const { container, unmount } = render(ToastContainer, { toasts });
    toasts.error('<b>bold?</b>', 0);
    toasts.success('done', 0);
    await Promise.resolve();
    const items = container.querySelectorAll('[data-toast-type]');
    expect([...items].map((i) => i.getAttribute('data-toast-type'))).toEqual(['error', 'success']);
    expect(container.querySelector('b')).toBeNull();
    expect(items[0].textContent).toContain('<b>bold?</b>');
    await fireEvent.click(screen.getAllByLabelText('Dismiss notification')[0]);
    expect(toasts.toasts.map((t) => t.message)).toEqual(['done']);
    unmount();
    toasts.info('after', 0);
    expect(container.querySelectorAll('[data-toast-type]')).toHaveLength(0);
  });
});

describe('toasts over an open dialog', () => {
  it("are drawn by the open dialog's stack, inside the dialog, and by the page's again once it closes", async () => {
    const page = render(ToastContainer, { top: '5rem' });
    const modal = render(Modal, { isOpen: true, title: 'Settings', onClose: vi.fn() });
    const dialog = modal.container.querySelector('dialog')!;
    const id = toast.error('Export failed: disk full', 0);
    await Promise.resolve();
    const inDialog = () => dialog.querySelectorAll('[data-toast-type]').length;
    const onPage = () => page.container.querySelectorAll('[data-toast-type]').length;
    expect(inDialog()).toBe(1);
    expect(onPage()).toBe(0);
    expect(dialog.querySelector('.toast-stack')!.classList.contains('right-4')).toBe(true);
    await modal.rerender({ isOpen: false, title: 'Settings', onClose: vi.fn() });
    expect(onPage()).toBe(1);
    expect((page.container.querySelector('.toast-stack') as HTMLElement).style.top).toBe('5rem');
    toast.remove(id);
  });
});

