// Tab and Shift+Tab go round a dialog's controls, whichever way the browser
// names the key: WebKitGTK names Shift+Tab "Unidentified" (code "Tab").
import { afterEach, describe, expect, it, vi } from 'vitest';
import { isTabKey, wrapTab } from './focus';

describe('the Tab round of a dialog', () => {
  afterEach(() => {
    vi.restoreAllMocks();
    document.body.replaceChildren();
  });

  function dialog() {
    // (jsdom lays nothing out: every control counts as shown)
    vi.spyOn(Element.prototype, 'getClientRects').mockReturnValue([{}] as unknown as DOMRectList);
    const root = document.createElement('div');
    const controls = ['Close', 'Name', 'Create'].map((name) => {
      const b = document.createElement('button');
      b.textContent = name;
      root.appendChild(b);
      return b;
    });
    document.body.appendChild(root);
    return { root, controls };
  }

  it.each([
    ['Shift+Tab on the first control (Chromium)', { key: 'Tab', code: 'Tab', shiftKey: true }, 0, 2],
    ['Shift+Tab on the first control (WebKitGTK)', { key: 'Unidentified', code: 'Tab', shiftKey: true }, 0, 2],
    ['Tab on the last control', { key: 'Tab', code: 'Tab' }, 2, 0]
  ])('%s goes round', (_name, init, from, to) => {
    const { root, controls } = dialog();
    controls[from].focus();
    const event = new KeyboardEvent('keydown', { ...init, bubbles: true, cancelable: true });
    expect(wrapTab(root, event)).toBe(true);
    expect(event.defaultPrevented).toBe(true);
    expect(document.activeElement).toBe(controls[to]);
  });

  it('leaves a step inside the round, and other keys, to the browser', () => {
    const { root, controls } = dialog();
    controls[1].focus();
    const inside = new KeyboardEvent('keydown', { key: 'Unidentified', code: 'Tab', shiftKey: true, cancelable: true });
    expect(wrapTab(root, inside)).toBe(false);
    expect(inside.defaultPrevented).toBe(false);
    expect(isTabKey({ key: 'Unidentified', code: 'KeyQ' })).toBe(false);
    expect(isTabKey({ key: 'Tab', code: '' })).toBe(true);
  });
});
