import { cleanup, fireEvent, render, screen } from '@testing-library/svelte';
import { tick } from 'svelte';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { TREE_CHILDREN, TREE_STEP } from '$lib/viewer/limits';
import JsonTree from './JsonTree.svelte';
import { containerPaths, cutText, fieldKeyOf, jsonInText, primitiveText, readTreeInput, type ValueMenuRequest } from './jsonTree';

describe('JSON tree rules', () => {
  it.each([
    ['a.b[0].c', 'a.b.c'],
    ['tags[3]', 'tags'],
    ['[0].x', 'x'],
    ['[2][1]', ''],
    ['m[10].n[2].o', 'm.n.o'],
    ['key.with[x]', 'key.with[x]']
  ])('the field key of %s is %j', (path, key) => {
    expect(fieldKeyOf(path)).toBe(key);
  });

  it.each([
    ['{"x":1}', { x: 1 }],
    ['  [1, 2] ', [1, 2]],
    ['{"x":1', null],
    ['{not json}', null],
    ['"{}"', null],
    ['42', null],
    ['[broken', null],
    ['{} trailing', null]
  ])('JSON in the text %j', (text, parsed) => {
    expect(jsonInText(text)).toEqual(parsed);
  });

  it.each([
    ['"Mozilla/5.0 (X11)"', '"Mozilla/5.0 (X11)"'],
    ['say "hi"', '"say "hi""'],
    ['"', '"""'],
    ['plain', '"plain"'],
    [42, '42'],
    [null, 'null']
  ])('the primitive %j reads %s', (value, text) => {
    expect(primitiveText(value)).toBe(text);
  });

  it('a cut text keeps one opening quote', () => {
    expect(cutText('"Mozilla/5.0')).toBe('"Mozilla/5.0…');
    expect(cutText('Mozilla/5.0')).toBe('"Mozilla/5.0…');
  });

  it('only texts hold JSON', () => {
    expect(jsonInText({ x: 1 })).toBeNull();
    expect(jsonInText(null)).toBeNull();
  });

  it('expand-all paths are the object and array paths, never into text', () => {
    const value = { a: { b: [{ c: 1 }, 2] }, s: '{"x":{"y":1}}', n: null, e: [] };
    expect([...containerPaths(value)].sort()).toEqual(['', 'a', 'a.b', 'a.b[0]', 'e']);
    expect([...containerPaths([[1], { k: {} }])].sort()).toEqual(['', '[0]', '[1]', '[1].k']);
  });

  it('a text input is parsed; a failure has its message', () => {
    expect(readTreeInput('{"a":1}')).toEqual({ ok: true, value: { a: 1 } });
    const bad = readTreeInput('{"a":');
    expect(bad.ok).toBe(false);
    expect(!bad.ok && bad.error).toMatch(/^Error parsing JSON: ./);
    expect(readTreeInput({ a: 1 })).toEqual({ ok: true, value: { a: 1 } });
  });
});

function paths(container: Element): string[] {
  return [...container.querySelectorAll('[data-path]')].map((e) => e.getAttribute('data-path')!);
}

describe('JSON tree', () => {
  afterEach(() => cleanup());

  it('opens with the root unfolded; Expand and Collapse; a click reports key and path', async () => {
    const requests: ValueMenuRequest[] = [];
    const { container } = render(JsonTree, {
      value: { a: { b: [{ c: 1 }] }, z: 'end' },
      entryId: 'log-1',
      onValueMenu: (r: ValueMenuRequest) => requests.push(r)
    });
    expect(paths(container)).toEqual(['a', 'z']);
    await fireEvent.click(screen.getByTitle('Expand all'));
    expect(paths(container)).toEqual(['a', 'a.b', 'a.b[0]', 'a.b[0].c', 'z']);
    await fireEvent.click(screen.getByText('1'));
    expect(requests).toHaveLength(1);
    expect(requests[0]).toMatchObject({ value: 1, fieldKey: 'a.b.c', fieldPath: 'a.b[0].c', isJsonString: false });
    await fireEvent.click(screen.getByTitle('Collapse all'));
    expect(paths(container)).toEqual(['a', 'z']);
    // a click on a foldable line unfolds just that node
    await fireEvent.click(container.querySelector('[data-path="a"] [role="button"]')!);
    expect(paths(container)).toEqual(['a', 'a.b', 'z']);
  });

  it('a primitive root has no field key; keys and values stay text', async () => {
    const requests: ValueMenuRequest[] = [];
    const { unmount } = render(JsonTree, { value: 42, onValueMenu: (r: ValueMenuRequest) => requests.push(r) });
    await fireEvent.click(screen.getByText('42'));
    expect(requests[0].fieldKey).toBeUndefined();
    expect(requests[0].fieldPath).toBeUndefined();
    unmount();
    const hostile = { '<b>k</b>': '<img src=x onerror=alert(1)>', multi: 'one\ntwo' };
    const view = render(JsonTree, { value: hostile });
    expect(view.container.querySelector('img, b')).toBeNull();
    expect(view.container.textContent).toContain('<b>k</b>');
    expect(view.container.textContent).toContain('"one\ntwo"');
  });

  it('JSON in text shows its marker and count, switches raw and tree, and copies the text', async () => {
    const writeText = vi.fn(async () => {});
    Object.defineProperty(navigator, 'clipboard', { value: { writeText }, configurable: true });
    const { container } = render(JsonTree, { value: { payload: '{"x":1}', broken: '{"x":' } });
    const node = container.querySelector('[data-path="payload"]')!;
    expect(node.hasAttribute('data-json-text')).toBe(true);
    expect(node.textContent).toContain('"{...}"');
    expect(node.textContent).toContain('1 key');
    // a text that only looks like JSON is a plain quoted text
    expect(container.querySelector('[data-path="broken"]')!.hasAttribute('data-json-text')).toBe(false);
    expect(container.querySelector('[data-path="broken"]')!.textContent).toContain('"{"x":"');

    await fireEvent.click(screen.getByTitle('Show raw string'));
    expect(container.querySelector('[data-raw-of="payload"]')!.textContent).toBe('{"x":1}');
    expect(paths(container)).not.toContain('payload.x');
    await fireEvent.click(screen.getByTitle('Show as tree'));
    expect(container.querySelector('[data-raw-of="payload"]')).toBeNull();
    expect(paths(container)).toContain('payload.x');

    await fireEvent.click(screen.getByTitle('Copy raw string'));
    expect(writeText).toHaveBeenCalledWith('{"x":1}');
    await fireEvent.click(screen.getByTitle('Copy full JSON'));
    expect(writeText).toHaveBeenLastCalledWith(JSON.stringify({ payload: '{"x":1}', broken: '{"x":' }, null, 2));
  });

  it('a text that is not JSON shows the parse error instead of the tree', () => {
    const { container } = render(JsonTree, { value: '{"a":' });
    expect(screen.getByRole('alert').textContent).toMatch(/^Error parsing JSON: /);
    expect(container.querySelector('[data-path]')).toBeNull();
  });

  it('an entry shows its own folding again when its tree comes back', async () => {
    const memory = new Map<string, unknown>();
    const value = { a: { b: 1 }, c: { d: 2 } };
    const first = render(JsonTree, { value, entryId: 'log-1', memory });
    await fireEvent.click(first.container.querySelector('[data-path="c"] [role="button"]')!);
    expect(paths(first.container)).toEqual(['a', 'c', 'c.d']);
    await first.rerender({ value, entryId: 'log-2', memory });
    expect(paths(first.container)).toEqual(['a', 'c']);
    first.unmount();
    // the row was scrolled away and comes back as a new component
    const again = render(JsonTree, { value, entryId: 'log-1', memory });
    expect(paths(again.container)).toEqual(['a', 'c', 'c.d']);
  });

  it('draws a node of many children a step a frame, up to the shown part, and again from the start when unfolded anew', async () => {
    const frames: FrameRequestCallback[] = [];
    vi.stubGlobal('requestAnimationFrame', (f: FrameRequestCallback) => frames.push(f));
    vi.stubGlobal('cancelAnimationFrame', () => {});
    const frame = async () => {
      for (const f of frames.splice(0)) f(0);
      await tick();
    };
    try {
      const big: Record<string, number> = {};
      for (let k = 0; k < 1000; k++) big[`k${k}`] = k;
      const { container } = render(JsonTree, { value: { big, small: { x: 1 } } });
      const leaves = () => [...container.querySelectorAll('[data-path^="big."]')].map((e) => e.getAttribute('data-path'));
      await fireEvent.click(container.querySelector('[data-path="big"] [role="button"]')!);
      const drawn: number[] = [leaves().length];
      const steps = TREE_CHILDREN / TREE_STEP;
      for (let i = 0; i < steps + 1; i++) {
        await frame();
        drawn.push(leaves().length);
      }
      expect(TREE_STEP).toBeLessThan(TREE_CHILDREN);
      expect(drawn).toEqual([...Array.from({ length: steps }, (_, i) => (i + 1) * TREE_STEP), TREE_CHILDREN, TREE_CHILDREN]);
      // In order, the first ones of the node.
      expect(leaves()).toEqual(Array.from({ length: 200 }, (_, k) => `big.k${k}`));
      expect(screen.getByText('800 not shown')).toBeTruthy();
      await fireEvent.click(screen.getByRole('button', { name: 'Show 200 more' }));
      expect(leaves().length).toBe(200);
      await frame();
      expect(leaves().length).toBe(200 + TREE_STEP);
      for (let i = 0; i < steps; i++) await frame();
      expect(leaves().length).toBe(400);
      expect(screen.getByText('600 not shown')).toBeTruthy();
      // Folded and unfolded: drawn in steps again.
      await fireEvent.click(container.querySelector('[data-path="big"] [role="button"]')!);
      expect(leaves().length).toBe(0);
      await fireEvent.click(container.querySelector('[data-path="big"] [role="button"]')!);
      expect(leaves().length).toBe(TREE_STEP);
      // A small node is drawn whole at once.
      await fireEvent.click(container.querySelector('[data-path="small"] [role="button"]')!);
      expect(container.querySelector('[data-path="small.x"]')).not.toBeNull();
    } finally {
      vi.unstubAllGlobals();
    }
  });
});
