// Short messages in the corner of the window. One service per window; each
// page that shows them mounts one ToastContainer.

export type ToastType = 'success' | 'error' | 'warning' | 'info';

// A button on a toast: it runs `run`, then the toast goes.
export interface ToastAction {
  label: string;
  run: () => void;
}

export interface Toast {
  id: number;
  message: string;
  type: ToastType;
  duration: number;
  // When it was shown (ms since the epoch): a toast drawn again by another
  // stack (a dialog opened) does not slide in a second time.
  shownAt: number;
  action?: ToastAction;
}

export type ToastListener = (toasts: Toast[]) => void;

export const DEFAULT_TOAST_DURATION = 3000;

export class ToastService {
  // The shown toasts, oldest first; replaced whole on every change.
  toasts = $state.raw<Toast[]>([]);
  private nextId = 1;
  private readonly listeners = new Set<ToastListener>();
  private readonly timers = new Map<number, ReturnType<typeof setTimeout>>();

  show(message: string, type: ToastType = 'info', duration = DEFAULT_TOAST_DURATION, action?: ToastAction): number {
    const toast: Toast = { id: this.nextId++, message: String(message), type, duration, shownAt: Date.now(), ...(action ? { action } : {}) };
    this.toasts = [...this.toasts, toast];
    this.notify();
    if (duration > 0) {
      this.timers.set(
        toast.id,
        setTimeout(() => this.remove(toast.id), duration)
      );
    }
    return toast.id;
  }

  success(message: string, duration?: number): number {
    return this.show(message, 'success', duration);
  }
  error(message: string, duration?: number): number {
    return this.show(message, 'error', duration);
  }
  warning(message: string, duration?: number): number {
    return this.show(message, 'warning', duration);
  }
  info(message: string, duration?: number): number {
    return this.show(message, 'info', duration);
  }

  // Runs a toast's action and removes the toast.
  act(id: number): void {
    const t = this.toasts.find((x) => x.id === id);
    this.remove(id);
    t?.action?.run();
  }

  remove(id: number): void {
    const timer = this.timers.get(id);
    if (timer !== undefined) clearTimeout(timer);
    this.timers.delete(id);
    if (!this.toasts.some((t) => t.id === id)) return;
    this.toasts = this.toasts.filter((t) => t.id !== id);
    this.notify();
  }

  subscribe(listener: ToastListener): () => void {
    this.listeners.add(listener);
    listener(this.toasts);
    return () => this.listeners.delete(listener);
  }

  private notify(): void {
    for (const l of [...this.listeners]) l(this.toasts);
  }
}

export const toast = new ToastService();
