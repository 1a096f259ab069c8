// Reordering the rows of a list (a pipeline's steps) by dragging a row's
// handle onto another row, or with Alt+ArrowUp / Alt+ArrowDown on the handle.
// The moved row's handle keeps the focus, so the keys can be pressed again.
import { tick } from 'svelte';

export interface RowDragOptions {
  // How many rows there are now.
  count: () => number;
  // Takes the row at `from` out and puts it in at `to`.
  move: (from: number, to: number) => void;
  // While true, rows neither drag nor move (a read-only list).
  locked?: () => boolean;
}

type KeyLike = Pick<KeyboardEvent, 'altKey' | 'key'>;
type DragLike = Pick<DragEvent, 'dataTransfer' | 'preventDefault'>;

// The index a row at `index` moves to for a key: one up or down with Alt held,
// else null.
export function keyTarget(event: KeyLike, index: number): number | null {
  if (!event.altKey) return null;
  if (event.key === 'ArrowUp') return index - 1;
  if (event.key === 'ArrowDown') return index + 1;
  return null;
}

export class RowDrag {
  // The row being dragged, and the row it is over.
  from = $state<number | null>(null);
  over = $state<number | null>(null);
  readonly #uid = Math.random().toString(36).slice(2);
  readonly #options: RowDragOptions;

  constructor(options: RowDragOptions) {
    this.#options = options;
  }

  // The value of a row handle's data-step-handle attribute.
  handleId(index: number): string {
    return `${this.#uid}-${index}`;
  }

  // Whether `index` is the dragged row, and whether it is the row a drop
  // would land on.
  dragging(index: number): boolean {
    return this.from === index;
  }
  target(index: number): boolean {
    return this.over === index && this.from !== index;
  }

  // Moves a row when `to` is another row of the list; the focus follows it.
  async move(from: number, to: number): Promise<void> {
    if (this.#options.locked?.() || to < 0 || to >= this.#options.count() || from === to) return;
    this.#options.move(from, to);
    await tick();
    document.querySelector<HTMLElement>(`[data-step-handle="${this.handleId(to)}"]`)?.focus();
  }

  // (The handlers answer when the moved row has the focus.)
  async keydown(event: KeyLike & Pick<KeyboardEvent, 'preventDefault'>, index: number): Promise<void> {
    const to = keyTarget(event, index);
    if (to === null) return;
    event.preventDefault();
    await this.move(index, to);
  }

  dragStart(event: Pick<DragEvent, 'dataTransfer'>, index: number): void {
    if (this.#options.locked?.()) return;
    this.from = index;
    if (event.dataTransfer) {
      event.dataTransfer.effectAllowed = 'move';
      event.dataTransfer.setData('text/plain', String(index));
    }
  }

  dragOver(event: DragLike, index: number): void {
    if (this.from === null) return;
    event.preventDefault();
    if (event.dataTransfer) event.dataTransfer.dropEffect = 'move';
    this.over = index;
  }

  dragLeave(index: number): void {
    if (this.over === index) this.over = null;
  }

  async drop(event: DragLike, index: number): Promise<void> {
    if (this.from === null) return;
    event.preventDefault();
    const from = this.from;
    this.end();
    await this.move(from, index);
  }

  end(): void {
    this.from = null;
    this.over = null;
  }
}
