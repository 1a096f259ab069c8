// The shell's native dialogs: save, open and question.

import { plugin } from './shell';

export interface DialogFilter {
  name: string;
  extensions: string[];
}

export function saveDialog(options: { title?: string; defaultPath?: string; filters?: DialogFilter[] }): Promise<string | null> {
  return plugin<string | null>('dialog', 'save', { options });
}

export function openDialog(options: { title?: string; multiple?: false; filters?: DialogFilter[] }): Promise<string | null> {
  return plugin<string | null>('dialog', 'open', { options: { multiple: false, ...options } });
}

export function askDialog(
  message: string,
  options: { title?: string; kind?: 'info' | 'warning' | 'error'; yesLabel?: string; noLabel?: string } = {}
): Promise<boolean> {
  return plugin<boolean>('dialog', 'ask', { message, ...options });
}
