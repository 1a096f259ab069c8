import { afterEach, describe, expect, it } from 'vitest';
import { RowDrag } from './rowDrag.svelte';

// Four rows with a handle each; moves splice the list as the editors do.
function list(options: { locked?: boolean } = {}) {
  let rows = ['a', 'b', 'c', 'd'];
  const drag = new RowDrag({
    count: () => rows.length,
    locked: () => options.locked ?? false,
    move: (from, to) => {
      const next = [...rows];
      const [moved] = next.splice(from, 1);
      next.splice(to, 0, moved);
      rows = next;
    }
  });
  for (let i = 0; i < rows.length; i++) {
    const handle = document.createElement('button');
    handle.dataset.stepHandle = drag.handleId(i);
    document.body.appendChild(handle);
  }
  return { drag, rows: () => rows.join('') };
}

function key(k: string, altKey = true) {
  const event = { key: k, altKey, prevented: false, preventDefault: () => (event.prevented = true) };
  return event;
}

function dragEvent() {
  const data = { effectAllowed: 'none', dropEffect: 'none', text: '', setData: (_t: string, v: string) => (data.text = v) };
  const event = { dataTransfer: data as unknown as DataTransfer, prevented: false, preventDefault: () => (event.prevented = true) };
  return event;
}

const focusedHandle = (drag: RowDrag) =>
  [0, 1, 2, 3].find((i) => document.activeElement === document.querySelector(`[data-step-handle="${drag.handleId(i)}"]`)) ?? null;

afterEach(() => {
  document.body.replaceChildren();
});

describe('reordering rows', () => {
  it.each<[string, string, number, string, number | null]>([
    ['Alt+Up on the first row stays', 'ArrowUp', 0, 'abcd', null],
    ['Alt+Down on the last row stays', 'ArrowDown', 3, 'abcd', null],
    ['Alt+Down moves a row one down', 'ArrowDown', 1, 'acbd', 2],
    ['Alt+Up moves a row one up', 'ArrowUp', 2, 'acbd', 1],
    ['Alt+Home is not a move', 'Home', 2, 'abcd', null]
  ])('%s', async (_name, k, index, order, focused) => {
    const { drag, rows } = list();
    const event = key(k);
    await drag.keydown(event, index);
    expect(rows()).toBe(order);
    expect(focusedHandle(drag)).toBe(focused);
    // Alt with an arrow is taken at either end, so the page does not scroll.
    expect(event.prevented).toBe(k !== 'Home');
  });

  it('an arrow without Alt is left to the page', async () => {
    const { drag, rows } = list();
    const event = key('ArrowDown', false);
    await drag.keydown(event, 0);
    expect(event.prevented).toBe(false);
    expect(rows()).toBe('abcd');
  });

  it.each<[string, number, number, string]>([
    ['dropped on a later row lands after it', 0, 2, 'bcad'],
    ['dropped on an earlier row lands before it', 3, 1, 'adbc'],
    ['dropped on itself stays', 1, 1, 'abcd']
  ])('a dragged row %s', async (_name, from, onto, order) => {
    const { drag, rows } = list();
    const start = dragEvent();
    drag.dragStart(start, from);
    expect(start.dataTransfer.effectAllowed).toBe('move');
    expect(drag.dragging(from)).toBe(true);
    const over = dragEvent();
    drag.dragOver(over, onto);
    expect(over.prevented).toBe(true);
    expect(over.dataTransfer.dropEffect).toBe('move');
    expect(drag.target(onto)).toBe(from !== onto);
    const drop = dragEvent();
    await drag.drop(drop, onto);
    expect(drop.prevented).toBe(true);
    expect(rows()).toBe(order);
    expect([drag.from, drag.over]).toEqual([null, null]);
  });

  it('takes no drag it did not start, and moves nothing while locked', async () => {
    const { drag, rows } = list();
    // something else dragged over the list (a file, another list's row)
    const over = dragEvent();
    drag.dragOver(over, 1);
    await drag.drop(over, 1);
    expect(over.prevented).toBe(false);
    expect(drag.over).toBe(null);

    const locked = list({ locked: true });
    locked.drag.dragStart(dragEvent(), 0);
    expect(locked.drag.from).toBe(null);
    await locked.drag.keydown(key('ArrowDown'), 0);
    await locked.drag.move(0, 2);
    expect(locked.rows()).toBe('abcd');
    expect(rows()).toBe('abcd');
  });

  it('a drag that leaves its target or ends without a drop marks nothing', () => {
    const { drag, rows } = list();
    drag.dragStart(dragEvent(), 0);
    drag.dragOver(dragEvent(), 2);
    drag.dragLeave(1);
    expect(drag.target(2)).toBe(true);
    drag.dragLeave(2);
    expect(drag.target(2)).toBe(false);
    drag.end();
    expect([drag.from, drag.over, rows()]).toEqual([null, null, 'abcd']);
  });
});
