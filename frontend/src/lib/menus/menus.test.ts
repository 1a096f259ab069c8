import '$lib/testing/domPolyfills';
import { cleanup, fireEvent, render, screen } from '@testing-library/svelte';
import { afterEach, describe, expect, it, vi } from 'vitest';
import ContextMenu from './ContextMenu.svelte';
import { ConfirmArm, menuPosition } from './menuLogic';
import { entryCopyText, valueCopyText } from './copy';
import { fieldMenuItems, filterText, valueMenuItems } from './pageMenus';

describe('where a menu is drawn', () => {
  it.each([
    // x, y, items, window → left, top
    [100, 100, 3, [1000, 800], [100, 100]],
    // 20 px from the right edge: its right side 10 px inside the window
    [980, 100, 3, [1000, 800], [790, 100]],
    [100, 750, 3, [1000, 800], [100, 682]],
    [5, 5, 30, [300, 400], [5, 0]]
  ])('at %d,%d with %d items', (x, y, n, [w, h], [left, top]) => {
    expect(menuPosition(x, y, n, w, h)).toEqual({ left, top });
  });

  it.each([
    // drawn width → left; the right side stays 10 px inside a 1000 px window
    [200, 790],
    [260, 730],
    [150, 790]
  ])('a menu drawn %d px wide at the right edge starts at %d', (menuWidth, left) => {
    expect(menuPosition(980, 100, 3, 1000, 800, menuWidth).left).toBe(left);
  });
});

describe('the items of the menus', () => {
  const noop = () => {};
  const labels = (items: { label: string }[]) => items.map((i) => i.label);

  it('offers a value without a field key only copying (and the raw/tree switch)', () => {
    const base = { x: 0, y: 0, value: 'x', isJsonString: false, showingRaw: false };
    const a = { copy: noop, filter: noop, exclude: noop, displayInHeader: noop };
    expect(labels(valueMenuItems(base, a))).toEqual(['Copy value']);
    expect(labels(valueMenuItems({ ...base, isJsonString: true, showingRaw: true, onToggleRaw: noop }, a))).toEqual(['Copy value', 'Show as tree']);
    expect(labels(valueMenuItems({ ...base, fieldKey: 'user.id', fieldPath: 'user.id' }, a))).toEqual([
      'Copy value',
      'Filter by this value',
      'Exclude this value',
      'Display in header'
    ]);
  });

  it('offers "Remove from display" (dangerous) only for fields that are not special', () => {
    const a = { copy: noop, filter: noop, exclude: noop, removeFromDisplay: noop };
    expect(fieldMenuItems('host', a).at(-1)).toMatchObject({ label: 'Remove from display', danger: true });
    expect(labels(fieldMenuItems('$severity', a))).not.toContain('Remove from display');
  });

  it('filters by texts, numbers and booleans only', () => {
    expect([filterText('a'), filterText(500), filterText(true), filterText(null), filterText({}), filterText([1])]).toEqual(['a', '500', 'true', null, null, null]);
  });

  it('copies entries and values as their kinds say', () => {
    expect(entryCopyText({ Json: { raw: '{"a":1}', value: { a: 1 } } })).toEqual({ text: '{"a":1}', message: 'Log JSON copied to clipboard' });
    expect(entryCopyText({ Json: { value: { a: 1 } } })!.text).toBe('{\n  "a": 1\n}');
    expect(entryCopyText({ Structured: { raw: 'a=1 b=2', fields: {} } })).toEqual({ text: 'a=1 b=2', message: 'Log text copied to clipboard' });
    expect(entryCopyText({ Multiline: { lines: ['one', 'two'], format: 'x' } })!.text).toBe('one\ntwo');
    expect(entryCopyText({ Plain: 'hello' })!.text).toBe('hello');
    expect(entryCopyText({ Marker: {} })).toBeNull();
    expect(valueCopyText({ a: [1] })).toBe('{\n  "a": [\n    1\n  ]\n}');
    expect(valueCopyText('text')).toBe('text');
  });
});

describe('the context menu', () => {
  afterEach(cleanup);

  it('opens on its first item, moves with the arrows and asks twice for a dangerous item', async () => {
    vi.useFakeTimers();
    try {
      const act = vi.fn();
      const remove = vi.fn();
      const onClose = vi.fn();
      render(ContextMenu, {
        x: 10,
        y: 10,
        onClose,
        items: [
          { label: 'Copy value', action: act },
          { label: 'Remove from display', action: remove, danger: true }
        ]
      });
      await vi.advanceTimersByTimeAsync(1);
      const items = screen.getAllByRole('menuitem');
      expect(document.activeElement).toBe(items[0]);
      await fireEvent.keyDown(items[0], { key: 'ArrowDown' });
      expect(document.activeElement).toBe(items[1]);
      await fireEvent.click(items[1]);
      expect(remove).not.toHaveBeenCalled();
      expect(items[1].textContent).toContain('Click to confirm');
      // the wait lapses after 3 seconds
      await vi.advanceTimersByTimeAsync(3000);
      expect(items[1].textContent).toContain('Remove from display');
      await fireEvent.click(items[1]);
      await fireEvent.click(items[1]);
      expect(remove).toHaveBeenCalledTimes(1);
      expect(onClose).toHaveBeenCalled();
    } finally {
      vi.useRealTimers();
    }
  });

  it('keeps one item armed at a time', () => {
    vi.useFakeTimers();
    try {
      const arm = new ConfirmArm();
      expect(arm.click(1)).toBe(false);
      expect(arm.click(2)).toBe(false);
      expect(arm.click(1)).toBe(false);
      expect(arm.click(1)).toBe(true);
    } finally {
      vi.useRealTimers();
    }
  });
});
