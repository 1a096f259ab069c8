// Context menus: their items, where a menu is drawn, and the two-click
// confirmation of dangerous items.

export interface MenuItem {
  label: string;
  icon?: string;
  action: () => void;
  danger?: boolean;
}

export const MENU_WIDTH_ROOM = 200;
export const MENU_ITEM_HEIGHT = 36;
export const CONFIRM_MS = 3000;

// The menu's top-left corner: at the pointer, moved left when it would pass
// the window's right edge (its right side then 10 px inside the window) and
// up when it would pass its bottom. `menuWidth` is the drawn menu's width
// (never less than the 200 px the menu is drawn with at least).
export function menuPosition(
  x: number,
  y: number,
  items: number,
  width: number,
  height: number,
  menuWidth = MENU_WIDTH_ROOM
): { left: number; top: number } {
  const room = Math.max(MENU_WIDTH_ROOM, menuWidth);
  let left = x;
  let top = y;
  if (x + room > width) left = width - room - 10;
  if (y + MENU_ITEM_HEIGHT * items > height) top = height - MENU_ITEM_HEIGHT * items - 10;
  return { left: Math.max(0, left), top: Math.max(0, top) };
}

// One dangerous item at a time waits for its second click, for 3 seconds.
export class ConfirmArm {
  armed: number | null = null;
  private timer: ReturnType<typeof setTimeout> | null = null;

  constructor(private readonly changed: (armed: number | null) => void = () => {}) {}

  // True when the click should act (the second within the time).
  click(index: number): boolean {
    if (this.armed === index) {
      this.disarm();
      return true;
    }
    this.disarm();
    this.armed = index;
    this.changed(index);
    this.timer = setTimeout(() => this.disarm(), CONFIRM_MS);
    return false;
  }

  disarm(): void {
    if (this.timer) clearTimeout(this.timer);
    this.timer = null;
    if (this.armed !== null) {
      this.armed = null;
      this.changed(null);
    }
  }
}
