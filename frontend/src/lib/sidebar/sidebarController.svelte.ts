// The sidebar's geometry: open or closed, and its width. Both travel in the
// page's UI snapshot; opening or closing saves it at once, a width change
// 300 ms after the last one (a drag moves the width many times a second).

import * as log from '$lib/log';
import { errorText } from '$lib/shell';

export const SIDEBAR_DEFAULT_WIDTH = 280;
export const SIDEBAR_MIN_WIDTH = 200;
export const WIDTH_SAVE_DELAY_MS = 300;
// One arrow press on the handle.
export const SIDEBAR_KEY_STEP = 10;

export class SidebarController {
  expanded = $state(false);
  width = $state(SIDEBAR_DEFAULT_WIDTH);
  private timer: ReturnType<typeof setTimeout> | null = null;

  constructor(private readonly persist: () => void) {}

  // The geometry read from the settings record at start.
  load(geometry: { expanded: boolean; width: number }): void {
    this.expanded = geometry.expanded;
    this.width = Number.isFinite(geometry.width) && geometry.width >= 100 ? geometry.width : SIDEBAR_DEFAULT_WIDTH;
  }

  toggle(): void {
    this.setExpanded(!this.expanded);
  }

  setExpanded(expanded: boolean): void {
    if (this.expanded === expanded) return;
    this.expanded = expanded;
    this.cancelPending();
    this.save();
  }

  // The width the pane is drawn at: never below 200 px nor above half the
  // window.
  drawnWidth(windowWidth: number): number {
    const max = Math.max(SIDEBAR_MIN_WIDTH, Math.floor(windowWidth / 2));
    return Math.min(max, Math.max(SIDEBAR_MIN_WIDTH, this.width));
  }

  // A drag of the handle to the pointer's x: positions outside 200 px to
  // half the window are ignored.
  dragTo(x: number, windowWidth: number): void {
    if (!(x >= SIDEBAR_MIN_WIDTH && x <= windowWidth / 2)) return;
    this.setWidth(Math.round(x));
  }

  // The handle's arrow keys: the drawn width moved by `delta`, kept inside
  // the drag's bounds.
  nudge(delta: number, windowWidth: number): void {
    const max = Math.max(SIDEBAR_MIN_WIDTH, Math.floor(windowWidth / 2));
    const next = Math.min(max, Math.max(SIDEBAR_MIN_WIDTH, this.drawnWidth(windowWidth) + delta));
    this.setWidth(next);
  }

  setWidth(width: number): void {
    if (width === this.width) return;
    this.width = width;
    if (!this.expanded) return;
    this.cancelPending();
    this.timer = setTimeout(() => {
      this.timer = null;
      this.save();
    }, WIDTH_SAVE_DELAY_MS);
  }

  private cancelPending(): void {
    if (this.timer) clearTimeout(this.timer);
    this.timer = null;
  }

  private save(): void {
    try {
      this.persist();
    } catch (error) {
      log.error(`[SidebarController] Failed to persist: ${errorText(error)}`);
    }
  }

  // A width change still waiting is written now (the page closing).
  flush(): void {
    if (!this.timer) return;
    this.cancelPending();
    this.save();
  }
}
